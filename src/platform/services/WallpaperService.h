// The desktop's wallpaper setting, as the wallpaper command asks for it.
//
// The viewer installs the GSettings implementation; without it, no desktop is reached and the
// command says so.
#pragma once

#include <string>

class TWallpaperService {
public:
    virtual ~TWallpaperService() = default;
    // "" when the wallpaper can be set; otherwise one sentence saying why not, for the user.
    virtual std::string Unavailable() = 0;
    // Makes the picture file the desktop's wallpaper, tiled (tile) or centred. Raises Exception with one
    // clear sentence when the desktop's settings cannot be written.
    virtual void SetDesktopWallpaper(const std::string& path, bool tile) = 0;
};

// The service in use. Never null: the default reaches no desktop.
TWallpaperService& WallpaperService();
// Installs a service (nullptr puts the default back); the caller keeps ownership.
void SetWallpaperService(TWallpaperService* service);
