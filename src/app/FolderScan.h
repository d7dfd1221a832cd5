// How the browser lists a folder: the pattern filter of the file list and the extension scan of the
// thumbnails. The two differ on purpose (see ScanImageFiles).
#pragma once

#include <string>
#include <vector>

// The extension list the thumbnails scan looks in.
inline constexpr const char* kImageExtensionMask = ".bmp.emf.gif.jpg.pcd.pcx.png.psd.psp.tga.tif.wmf";
// The patterns of the file list, matched without regard to case.
inline constexpr const char* kFileListMask = "*.BMP;*.EMF;*.GIF;*.JPG;*.PCD;*.PCX;*.PNG;*.PSD;*.PSP;*.TGA;*.TIF;*.WMF";
// The patterns of the details view.
inline constexpr const char* kDetailsMask = "*.bmp;*.emf;*.gif;*.jpg;*.pcd;*.pcx;*.png;*.psd;*.psp;*.tga;*.tif;*.wmf";

// "*.BMP;*.EMF" -> {"*.BMP", "*.EMF"}.
std::vector<std::string> SplitPatterns(const std::string& mask);
// A name against a pattern of '*' (any run) and '?' (one character), letters compared without case.
bool MatchesPattern(const std::string& name, const std::string& pattern);
bool MatchesAnyPattern(const std::string& name, const std::vector<std::string>& patterns);

// Names are hidden when they start with a dot.
bool IsHiddenName(const std::string& name);

// The names (without folder) of the plain files of folder that match one of the patterns, hidden files
// left out, in the file system's order. Raises EInOutError when the folder cannot be read.
std::vector<std::string> ListMatchingFiles(const std::string& folder, const std::vector<std::string>& patterns);

// The scan's extension of a name: from its last dot on, dot included, A to Z lowered; "" without a dot.
std::string ScanExtension(const std::string& name);

// Fills imagePaths with folder + name for every entry of folder that is not a folder and whose extension
// occurs in mask as a run of characters (".jp" and ".g" do, ".jpeg" does not), hidden files included,
// in the file system's order. folder is expected to end with '/'. An unreadable folder gives no paths.
void ScanImageFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& imagePaths);

// folder + '/' + name, without doubling a '/' already there.
std::string JoinPath(const std::string& folder, const std::string& name);
