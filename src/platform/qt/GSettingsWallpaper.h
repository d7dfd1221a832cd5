// The desktop's wallpaper through GSettings: org.gnome.desktop.background, the settings GNOME and the
// desktops that share its schemas apply as soon as they change.
#pragma once

#include "platform/services/WallpaperService.h"

#include <string>

class TGSettingsWallpaper : public TWallpaperService {
public:
    // schemaFolder: "" for the system's schemas; otherwise only the compiled schemas of that folder.
    explicit TGSettingsWallpaper(std::string schemaFolder = "") : FSchemaFolder(std::move(schemaFolder)) {}

    std::string Unavailable() override;
    // picture-uri and picture-uri-dark := the file's URI, picture-options := "wallpaper" (tile) or
    // "centered", applied together.
    void SetDesktopWallpaper(const std::string& path, bool tile) override;

private:
    std::string FSchemaFolder;
};
