// Where things lie in the application image around the launcher executable. The platform
// fixes the layout; the process entry and the configuration check both take it from here.
#ifndef IMAGELAYOUT_H
#define IMAGELAYOUT_H

#include <string>

class AppLauncher;

namespace ImageLayout {

// The image root for the launcher at `launcherPath`: three directories up, or "/" for a
// launcher fewer than three directories below it.
std::string imageRoot(const std::string& launcherPath);

// Tells `appLauncher` the image root, the application and default runtime directories, where
// a runtime keeps its launcher library and the library search path variable.
void configure(AppLauncher& appLauncher, const std::string& launcherPath);

} // namespace ImageLayout

#endif // IMAGELAYOUT_H
