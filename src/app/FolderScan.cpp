/*
 * Reads folders with std::filesystem and filters their names in two independent ways.
 * ListMatchingFiles tries visible names against wildcard patterns, usually made by SplitPatterns,
 * and throws when the folder cannot be opened. ScanImageFiles looks for the lowered extension
 * inside one mask string and reports no error.
 */
#include "FolderScan.h"

#include "platform/graphics/Exceptions.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Works on single bytes without the locale: accented letters pass unchanged and so match only in
// the same case.
char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool Match(const char* n, const char* p)
{
    // Iterative wildcard match with one backtrack point for the last '*'.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*p == '*') {
            star = p++;
            resume = n;
        } else if (*p == '?' || (*p && FoldCase(*p) == FoldCase(*n))) {
            ++p;
            ++n;
        } else if (star) {
            // Lets the last '*' take one more character and tries again behind it. For "a.b.bmp"
            // against "*.bmp", ".b" matches first, then '.' fails against 'm'; the '*' grows until
            // it covers "a.b" and the rest fits.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, and a '*' left over matches nothing: "a" fits "a**" but not "a?".
    while (*p == '*')
        ++p;
    return *p == 0;
}

} // namespace

std::vector<std::string> SplitPatterns(const std::string& mask)
{
    std::vector<std::string> patterns;
    size_t start = 0;
    while (start <= mask.size()) {
        size_t end = mask.find(';', start);
        if (end == std::string::npos)
            end = mask.size();
        // Empty parts are dropped: "*.bmp;;*.gif;" gives two patterns.
        if (end > start)
            patterns.push_back(mask.substr(start, end - start));
        start = end + 1;
    }
    return patterns;
}

bool MatchesPattern(const std::string& name, const std::string& pattern)
{
    return Match(name.c_str(), pattern.c_str());
}

bool MatchesAnyPattern(const std::string& name, const std::vector<std::string>& patterns)
{
    for (const std::string& p : patterns)
        if (MatchesPattern(name, p))
            return true;
    return false;
}

bool IsHiddenName(const std::string& name)
{
    return !name.empty() && name[0] == '.';
}

std::vector<std::string> ListMatchingFiles(const std::string& folder, const std::vector<std::string>& patterns)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        throw EInOutError(Format("Impossible d'ouvrir le dossier %s", folder.c_str()));
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : it) {
        std::string name = entry.path().filename().string();
        if (IsHiddenName(name) || !MatchesAnyPattern(name, patterns))
            continue;
        std::error_code typeError;
        // Asked after the name test, so only matching names cost a query. Links are followed: a
        // link to a file counts, and a broken one is left out.
        if (!entry.is_regular_file(typeError))
            continue;
        names.push_back(std::move(name));
    }
    return names;
}

std::string ScanExtension(const std::string& name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string extension = name.substr(dot);
    for (char& c : extension)
        c = FoldCase(c);
    return extension;
}

void ScanImageFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& imagePaths)
{
    imagePaths.clear();
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return;
    // This increment reports through error instead of throwing; a failure midway ends the scan and
    // keeps the paths found so far.
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        std::error_code typeError;
        if (it->is_directory(typeError))
            continue;
        const std::string name = it->path().filename().string();
        const std::string extension = ScanExtension(name);
        // The mask itself is not lowered, so it has to be in lower case. The empty test is needed
        // because find succeeds at once for an empty string. A name such as "scan." has the
        // extension "." and is taken.
        if (!extension.empty() && mask.find(extension) != std::string::npos)
            imagePaths.push_back(folder + name);
    }
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}
