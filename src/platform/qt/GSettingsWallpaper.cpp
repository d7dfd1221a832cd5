#include "GSettingsWallpaper.h"

#include "platform/graphics/Exceptions.h"

#include <gio/gio.h>

#include <memory>

namespace {

constexpr const char* kSchema = "org.gnome.desktop.background";

struct TUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
    void operator()(GSettingsSchemaSource* source) const { g_settings_schema_source_unref(source); }
    void operator()(GSettings* settings) const { g_object_unref(settings); }
    void operator()(gchar* text) const { g_free(text); }
};
template <class T>
using TOwned = std::unique_ptr<T, TUnref>;

const std::string kMissing = "Le papier peint ne peut pas être installé : les réglages du bureau "
                             "(org.gnome.desktop.background) sont absents de ce système.";

// The schema, or nullptr when it is not installed. Asking GSettings for a schema it does not know
// would end the program, so it is always looked up first.
TOwned<GSettingsSchema> LookupSchema(const std::string& folder)
{
    TOwned<GSettingsSchemaSource> source;
    if (folder.empty()) {
        if (GSettingsSchemaSource* system = g_settings_schema_source_get_default())
            source.reset(g_settings_schema_source_ref(system));
    } else {
        GError* error = nullptr;
        source.reset(g_settings_schema_source_new_from_directory(folder.c_str(), nullptr, FALSE, &error));
        if (error)
            g_error_free(error);
    }
    if (!source)
        return nullptr;
    TOwned<GSettingsSchema> schema(g_settings_schema_source_lookup(source.get(), kSchema, TRUE));
    if (schema && !(g_settings_schema_has_key(schema.get(), "picture-uri") &&
                    g_settings_schema_has_key(schema.get(), "picture-options")))
        schema.reset();
    return schema;
}

const std::string kNotKept = "Le papier peint ne peut pas être installé : les réglages du bureau ne sont pas "
                             "enregistrés sur ce système (aucun service de réglages).";

// Without a settings service (dconf, or the keyfile backend asked for), GSettings keeps values in
// memory only: the desktop would never see them, and the command would report a success it did not have.
bool SettingsAreKept(GSettings* settings)
{
    GObject* backend = nullptr;
    g_object_get(settings, "backend", &backend, nullptr);
    if (!backend)
        return false;
    const std::string type = G_OBJECT_TYPE_NAME(backend);
    g_object_unref(backend);
    return type != "GMemorySettingsBackend" && type != "GNullSettingsBackend";
}

} // namespace

std::string TGSettingsWallpaper::Unavailable()
{
    TOwned<GSettingsSchema> schema = LookupSchema(FSchemaFolder);
    if (!schema)
        return kMissing;
    TOwned<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
    return SettingsAreKept(settings.get()) ? std::string() : kNotKept;
}

void TGSettingsWallpaper::SetDesktopWallpaper(const std::string& path, bool tile)
{
    TOwned<GSettingsSchema> schema = LookupSchema(FSchemaFolder);
    if (!schema)
        throw Exception(kMissing);
    GError* error = nullptr;
    TOwned<gchar> uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (!uri) {
        const std::string why = error ? error->message : "";
        if (error)
            g_error_free(error);
        throw Exception("Le papier peint ne peut pas être installé : le chemin " + path + " n'est pas valable (" + why +
                        ").");
    }
    TOwned<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
    if (!SettingsAreKept(settings.get()))
        throw Exception(kNotKept);
    // Older desktops have no dark variant.
    const bool dark = g_settings_schema_has_key(schema.get(), "picture-uri-dark");
    for (const char* key : {"picture-uri", "picture-uri-dark", "picture-options"})
        if ((dark || std::string(key) != "picture-uri-dark") && !g_settings_is_writable(settings.get(), key))
            throw Exception("Le papier peint ne peut pas être installé : le réglage " + std::string(key) +
                            " du bureau est verrouillé.");
    // The three change together, so that the desktop never shows a new picture with the old placement.
    g_settings_delay(settings.get());
    bool ok = g_settings_set_string(settings.get(), "picture-uri", uri.get());
    if (dark)
        ok = g_settings_set_string(settings.get(), "picture-uri-dark", uri.get()) && ok;
    ok = g_settings_set_string(settings.get(), "picture-options", tile ? "wallpaper" : "centered") && ok;
    if (!ok) {
        g_settings_revert(settings.get());
        throw Exception("Le papier peint ne peut pas être installé : les réglages du bureau refusent la valeur.");
    }
    g_settings_apply(settings.get());
    g_settings_sync();
}
