// The project's addresses shown by the web links and About windows. They are placeholders under the
// reserved example.org domain until the project has a public page; the README names them.
#pragma once

inline constexpr const char* kProjectAuthor = "Les développeurs de Pixalto";
inline constexpr const char* kProjectPage = "https://pixalto.example.org/";
inline constexpr const char* kProjectContact = "contact@pixalto.example.org";
// The four addresses of the web links window: the project page, downloads, the help pages, the news.
inline constexpr const char* kProjectLinks[4] = {
    "https://pixalto.example.org/",
    "https://pixalto.example.org/telechargement/",
    "https://pixalto.example.org/aide/",
    "https://pixalto.example.org/nouvelles/",
};
