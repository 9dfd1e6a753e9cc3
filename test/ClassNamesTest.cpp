// The classes of a class path and the one meant by a main class that is not among them.
#include <gtest/gtest.h>

#include <string>

#include "JavaFixtures.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "checker/formats/ClassNames.h"

namespace {

// Reads outside any check: no bundle, a budget that never runs out.
const TestFiles anyFiles;

TEST(ClassNamesTest, ClassesAndTheOneMeant) {
    const TempDir dir;
    writeJar(dir / "app.jar", {{"META-INF/MANIFEST.MF", manifestText("")},
                               {"META-INF/versions/11/app/Old.class", "x"},
                               {"module-info.class", "x"},
                               {"app/package-info.class", "x"},
                               {"app/Main.class", "x"},
                               {"app/Main$1.class", "x"},
                               {"app/Tool.class", "x"},
                               {"app/readme.txt", "x"}});
    dir.write("classes/demo/Start.class", "x");
    dir.write("classes/Top.class", "x");
    ClassNames classes(anyFiles);
    classes.add(dir / "app.jar");
    classes.add(dir / "classes");
    classes.add(dir / "none");
    std::vector<std::string> names = classes.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Top", "app.Main", "app.Tool", "demo.Start"}));
    struct Case {
        std::string mainClass;
        std::string meant;
    } cases[] = {
        {"demo.Main", "app.Main"}, // the same simple name in another package
        {"Main", "app.Main"},         {"app.Tol", "app.Tool"}, // a near name
        {"demo.strat", "demo.Start"}, // letter case counts for nothing in the distance
        {"demo.Top", "Top"},          {"app.Other", ""},       {"x.Y", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mainClass);
        EXPECT_EQ(classes.meant(c.mainClass), c.meant);
    }
}

} // namespace
