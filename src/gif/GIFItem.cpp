/*
 * Holds the module's one settings object and gives GIF items their warnings and file access, built
 * on the stream methods of the derived classes.
 */
#include "GIFItem.h"

#include "GIFImage.h"

TGIFModuleSettings& GIFSettings()
{
    static TGIFModuleSettings settings;
    return settings;
}

// ---- TGIFItem

void TGIFItem::ReportWarning(int severity, const std::string& message)
{
    if (FImage)
        FImage->ReportWarning(this, severity, message);
}

void TGIFItem::SaveToFile(const std::string& fileName)
{
    // Written to memory first, so an exception in SaveToStream leaves the file untouched.
    TMemoryStream stream;
    SaveToStream(stream);
    stream.SaveToFile(fileName);
}

void TGIFItem::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    const std::vector<uint8_t> data = file.ReadRemaining();
    TGIFSource source(data.data(), data.size());
    LoadFromSource(source);
}
