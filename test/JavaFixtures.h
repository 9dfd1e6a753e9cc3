// Java files made by the tests: JAR archives (written with libzip) and the bytes of a
// module-info.class, laid out as javac writes them.
#ifndef JAVAFIXTURES_H
#define JAVAFIXTURES_H

#include <map>
#include <string>

enum class JarCompression { DEFLATED, STORED };

// Writes a zip archive at `path` (its directories made as needed) holding `entries` (name ->
// content), compressed or stored (so that contents of one size give archives of one size).
// Throws std::runtime_error when it cannot be written.
void writeJar(const std::string& path, const std::map<std::string, std::string>& entries,
              JarCompression compression = JarCompression::DEFLATED);

// A main section of a manifest naming `mainClass` ("" for none).
std::string manifestText(const std::string& mainClass);

// module-info.class of "module <module> {}".
std::string moduleInfoClass(const std::string& module);

#endif // JAVAFIXTURES_H
