/*
 * The yardstick of the start-up measurements: the least a launcher in a bundle must do to
 * start the same runtime with the same command line. It finds the bundle from its own path,
 * reads <bundle>/Contents/app/<name>.cfg in one read, builds an argument vector of the same
 * length and order as the real launcher for the configurations that the measurements use
 * (sections Application, JavaOptions and ArgOptions; the macros expanded), adds the
 * application directory to the library search path, opens the runtime's library, looks up
 * JLI_Launch and calls it. It checks only what keeps it from crashing: a failure exits 1.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The pointer from dlsym is cast to this type unchecked, so the parameters must match JLI_Launch
   exactly in order and width. */
typedef int (*JliLaunchFunc)(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                             const char** appclassv, const char* fullversion,
                             const char* dotversion, const char* pname, const char* lname,
                             unsigned char javaargs, unsigned char cpwildcard, unsigned char javaw,
                             int32_t ergo);

typedef struct {
    char** items;
    size_t count;
    size_t capacity;
} List;

/* Stores the pointer without copying the string, so an item must outlive the list. A list must
   start zeroed: realloc on NULL then makes the first 64 slots, and the capacity doubles from
   there. */
static void push(List* list, char* item) {
    if (list->count == list->capacity) {
        list->capacity = list->capacity ? 2 * list->capacity : 64;
        list->items = realloc(list->items, list->capacity * sizeof(char*));
        if (!list->items) {
            exit(1);
        }
    }
    list->items[list->count++] = item;
}

static char* concat(const char* a, const char* b) {
    const size_t la = strlen(a);
    const size_t lb = strlen(b);
    char* result = malloc(la + lb + 1);
    if (!result) {
        exit(1);
    }
    memcpy(result, a, la);
    memcpy(result + la, b, lb + 1);
    return result;
}

/* Returns a new string cut at the last slash, leaving the argument intact; a path without a slash
   ends the process. */
static char* parentOf(const char* path) {
    char* result = strdup(path);
    char* slash = result ? strrchr(result, '/') : NULL;
    if (!slash) {
        exit(1);
    }
    *slash = '\0';
    return result;
}

static const char* const macroNames[3] = {"$APPDIR", "$BINDIR", "$ROOTDIR"};
/* These lengths must match the names above, since macroAt compares just that many characters and
   expand skips as many. */
static const size_t macroNameLengths[3] = {7, 7, 8};
/* Set in main before parse runs, because expand reads both arrays for every value it handles. */
static const char* macroValues[3];
static size_t macroValueLengths[3];

/* The macro whose name begins at `p`, or -1. */
static int macroAt(const char* p) {
    for (int m = 0; m < 3; ++m) {
        if (strncmp(p, macroNames[m], macroNameLengths[m]) == 0) {
            return m;
        }
    }
    return -1;
}

/* The value with every macro replaced, in one pass from the left. */
static char* expand(const char* value) {
    size_t length = strlen(value);
    for (const char* p = strchr(value, '$'); p; p = strchr(p + 1, '$')) {
        const int m = macroAt(p);
        if (m >= 0) {
            /* The difference is unsigned and may wrap when the value is shorter than the name, but
               the addition wraps back: "$ROOTDIR" replaced by "/A" gives 8 + (2 - 8) = 2. */
            length += macroValueLengths[m] - macroNameLengths[m];
        }
    }
    char* result = malloc(length + 1);
    if (!result) {
        exit(1);
    }
    char* out = result;
    const char* from = value;
    for (const char* p = strchr(value, '$'); p; p = strchr(p, '$')) {
        const int m = macroAt(p);
        if (m < 0) {
            /* A '$' that begins no macro stays in the pending run, as `from` does not move; it is
               copied with the next match or the tail. */
            ++p;
            continue;
        }
        memcpy(out, from, (size_t)(p - from));
        out += p - from;
        memcpy(out, macroValues[m], macroValueLengths[m]);
        out += macroValueLengths[m];
        p += macroNameLengths[m];
        /* Scanning resumes after the name in the source, so macro names inside inserted text are
           not expanded. */
        from = p;
    }
    strcpy(out, from);
    return result;
}

static char* readFile(const char* path) {
    const int fd = open(path, O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        exit(1);
    }
    /* The extra byte holds the terminator that parse relies on to find the end of the text. */
    char* text = malloc((size_t)info.st_size + 1);
    if (!text || read(fd, text, (size_t)info.st_size) != info.st_size) {
        exit(1);
    }
    text[info.st_size] = '\0';
    close(fd);
    return text;
}

enum Section { OTHER, APPLICATION, JAVA_OPTIONS, ARG_OPTIONS };

/* Must start zeroed: empty lists and NULL pointers mean that the property was absent. Repeated
   list properties accumulate in file order, while a repeated main module, class or jar replaces
   the earlier one. */
typedef struct {
    List modulePath, classPath, javaOptions, arguments;
    char* mainModule;
    char* mainClass;
    char* mainJar;
} Config;

/* A property counts only in its own section, so "arguments" under [JavaOptions] is ignored. What
   is kept is the copy made by expand, not a pointer into the file's text. */
static void addProperty(Config* cfg, enum Section section, const char* name, char* value) {
    if (section == APPLICATION && strcmp(name, "app.classpath") == 0) {
        push(&cfg->classPath, expand(value));
    } else if (section == APPLICATION && strcmp(name, "app.modulepath") == 0) {
        push(&cfg->modulePath, expand(value));
    } else if (section == APPLICATION && strcmp(name, "app.mainclass") == 0) {
        cfg->mainClass = expand(value);
    } else if (section == APPLICATION && strcmp(name, "app.mainmodule") == 0) {
        cfg->mainModule = expand(value);
    } else if (section == APPLICATION && strcmp(name, "app.mainjar") == 0) {
        cfg->mainJar = expand(value);
    } else if (section == JAVA_OPTIONS && strcmp(name, "java-options") == 0) {
        push(&cfg->javaOptions, expand(value));
    } else if (section == ARG_OPTIONS && strcmp(name, "arguments") == 0) {
        push(&cfg->arguments, expand(value));
    }
}

/* Cuts the text into strings in place by overwriting line feeds and the first '=' of a property
   line, so the buffer must be writable. "java-options=-Da=b" splits into "java-options" and
   "-Da=b". */
static void parse(Config* cfg, char* text) {
    enum Section section = OTHER;
    for (char* line = text; *line;) {
        char* end = strchr(line, '\n');
        /* Found before the line feed is overwritten; a last line without one leads to the
           terminator, which ends the loop. */
        char* next = end ? end + 1 : line + strlen(line);
        if (end) {
            *end = '\0';
        }
        if (line[0] == '[') {
            section = strcmp(line, "[Application]") == 0   ? APPLICATION
                      : strcmp(line, "[JavaOptions]") == 0 ? JAVA_OPTIONS
                      : strcmp(line, "[ArgOptions]") == 0  ? ARG_OPTIONS
                                                           : OTHER;
        } else if (line[0] != ';' && line[0] != '\0') {
            char* eq = strchr(line, '=');
            if (eq) {
                *eq = '\0';
            }
            /* Without an '=' the value is the empty string at the line's own terminator, not NULL,
               so expand can take it. */
            addProperty(cfg, section, line, eq ? eq + 1 : line + strlen(line));
        }
        line = next;
    }
}

static char* joinPath(const List* list) {
    size_t length = 0;
    for (size_t i = 0; i < list->count; ++i) {
        /* One byte per item for a separator leaves one to spare: "a" and "bc" count 5, while
           "a:bc" needs 4 plus the terminator. */
        length += strlen(list->items[i]) + 1;
    }
    char* result = malloc(length + 1);
    if (!result) {
        exit(1);
    }
    char* out = result;
    for (size_t i = 0; i < list->count; ++i) {
        const size_t n = strlen(list->items[i]);
        if (i) {
            *out++ = ':';
        }
        memcpy(out, list->items[i], n);
        out += n;
    }
    *out = '\0';
    return result;
}

int main(int argc, char** argv) {
    char self[PATH_MAX];
    if (!realpath(argv[0], self)) {
        return 1;
    }
    char* binDir = parentOf(self);
    /* From "/A/M.app/Contents/MacOS/Demo", binDir is "/A/M.app/Contents/MacOS" and root, two
       levels further up, is "/A/M.app". */
    char* root = parentOf(parentOf(binDir));
    char* appDir = concat(root, "/Contents/app");
    macroValues[0] = appDir;
    macroValues[1] = binDir;
    macroValues[2] = root;
    for (int m = 0; m < 3; ++m) {
        macroValueLengths[m] = strlen(macroValues[m]);
    }

    Config cfg = {0};
    char* cfgPath = concat(concat(concat(appDir, "/"), strrchr(self, '/') + 1), ".cfg");
    parse(&cfg, readFile(cfgPath));

    /* The order matters to the java command line: options must precede the main class or jar,
       since whatever follows that goes to the application. */
    List args = {0};
    push(&args, self);
    for (size_t i = 0; i < cfg.modulePath.count; ++i) {
        push(&args, "--module-path");
        push(&args, cfg.modulePath.items[i]);
    }
    if (cfg.classPath.count) {
        push(&args, "-classpath");
        /* All class path entries share one option, because a repeated -classpath would replace the
           earlier one. */
        push(&args, joinPath(&cfg.classPath));
    }
    for (size_t i = 0; i < cfg.javaOptions.count; ++i) {
        push(&args, cfg.javaOptions.items[i]);
    }
    push(&args, concat("-Dkelvor.app-path=", self));
    if (cfg.mainModule) {
        push(&args, "-m");
        push(&args, cfg.mainModule);
    }
    if (cfg.mainClass) {
        push(&args, cfg.mainClass);
    }
    if (cfg.mainJar) {
        push(&args, "-jar");
        push(&args, cfg.mainJar);
    }
    /* Arguments given by the user replace the configured defaults entirely; the two are not
       merged. */
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            push(&args, argv[i]);
        }
    } else {
        for (size_t i = 0; i < cfg.arguments.count; ++i) {
            push(&args, cfg.arguments.items[i]);
        }
    }
    /* Counted before the closing NULL is pushed, so that argc excludes it as the argv convention
       requires. */
    const int argCount = (int)args.count;
    push(&args, NULL);

    const char* libPath = concat(root, "/Contents/runtime/Contents/Home/lib/libjli.dylib");
    struct stat info;
    /* The check for the library comes first, so a missing runtime exits before the environment
       changes. The final 1 makes setenv overwrite an inherited value. */
    if (stat(libPath, &info) != 0 || setenv("DYLD_LIBRARY_PATH", appDir, 1) != 0) {
        return 1;
    }
    void* library = dlopen(libPath, RTLD_LAZY);
    JliLaunchFunc launch = library ? (JliLaunchFunc)dlsym(library, "JLI_Launch") : NULL;
    if (!launch) {
        return 1;
    }
    /* The library stays open because the call runs inside it, and `self` on this stack frame
       remains valid as an argument until it returns. Every nonzero result becomes exit status 1. */
    return launch(argCount, args.items, 0, NULL, 0, NULL, "", "", "java", "java", 0, 0, 0, 0) == 0
               ? 0
               : 1;
}
