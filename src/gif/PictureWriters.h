// The writers of the save command, one row per extension, shared with pixalto-tool convert. They live
// here because the GIF writer is the highest of them: this folder sees every writer.
#pragma once

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Streams.h"

#include <string>
#include <vector>

struct TPictureWriter {
    const char* Extension; // lower case, without the dot
    // Writes the picture in the format, with the save command's settings.
    void (*Write)(const TBitmap& picture, TStream& stream);
};

// bmp, gif, jpg, png, tga, tif in the order of the save dialog's type list, then jpeg and tiff, which
// are written as jpg and tif.
const std::vector<TPictureWriter>& PictureWriters();
// The writer of an extension (any case, without the dot) in a table, or nullptr.
const TPictureWriter* FindPictureWriter(const std::string& extension,
                                        const std::vector<TPictureWriter>& writers = PictureWriters());
// Writes the picture to fileName through a safe file stream: the file named is replaced only once the
// new one is complete, and is left as it was when anything fails (the error is raised).
void SavePictureFile(const TPictureWriter& writer, const TBitmap& picture, const std::string& fileName);
