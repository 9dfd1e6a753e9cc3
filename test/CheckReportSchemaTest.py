"""Every JSON report that the check tool's tests had it write holds to the published schema.

Usage: CheckReportSchemaTest.py SCHEMA REPORT_DIR

The tests that run the check with --json (through runCheck) write each report they got into
REPORT_DIR, named after the test, when the variable KELVOR_CHECK_REPORT_DIR names it; this runs
after them (CTest's fixture check_json_reports) and validates each file against SCHEMA, JSON
Schema draft 2020-12, whose objects admit no member they do not list. It fails on any report
that does not validate, and exits 77 (skipped) when there is none, as when only tests that write
no report ran. Run by Debian's own /usr/bin/python3, whose python3-jsonschema the setup installs.
"""

import json
import pathlib
import sys

SKIPPED = 77


def skip(reason):
    """Says why as GoogleTest writes a skip, which scripts/skipped-tests.sh reads the reason of."""
    print("CheckReportSchemaTest.py: Skipped")
    print(reason)
    return SKIPPED


def members(value, path, seen):
    """Records the path of every member `value` holds, array items as [], into `seen`."""
    if isinstance(value, dict):
        for name, member in value.items():
            seen.add(f"{path}.{name}")
            members(member, f"{path}.{name}", seen)
    elif isinstance(value, list):
        for item in value:
            members(item, f"{path}[]", seen)


def main(schema_file, report_dir):
    try:
        import jsonschema
    except ImportError:
        return skip("No jsonschema module in this Python: apt-get install python3-jsonschema")
    schema = json.loads(pathlib.Path(schema_file).read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    reports = sorted(pathlib.Path(report_dir).glob("*.json"))
    if not reports:
        return skip(f"No report in {report_dir}: no test that writes one ran")
    failed = 0
    seen = set()
    for report in reports:
        document = json.loads(report.read_text(encoding="utf-8"))
        members(document, "", seen)
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
        for error in errors:
            where = "/".join(str(p) for p in error.absolute_path)
            print(f"{report.name}: /{where}: {error.message}")
        failed += bool(errors)
    print(f"{len(reports)} reports validated, {failed} failed; "
          f"{len(seen)} distinct members seen")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
