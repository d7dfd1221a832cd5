/*
 * Keeps the one wallpaper service in use behind a global pointer. It starts at, and falls back to,
 * an object that refuses every request with the sentence its Unavailable returns.
 */
#include "WallpaperService.h"

#include "platform/graphics/Exceptions.h"

namespace {

class TNoDesktop : public TWallpaperService {
public:
    std::string Unavailable() override
    {
        return "Le papier peint ne peut pas être installé : aucun bureau n'est accessible.";
    }
    void SetDesktopWallpaper(const std::string&, bool) override { throw Exception(Unavailable()); }
};

TNoDesktop gNoDesktop;
TWallpaperService* gService = &gNoDesktop;

} // namespace

TWallpaperService& WallpaperService()
{
    return *gService;
}

void SetWallpaperService(TWallpaperService* service)
{
    gService = service ? service : &gNoDesktop;
}
