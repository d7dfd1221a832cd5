/*
 * Enters TGIFImage in the picture registry for files and the clipboard, through a callback run
 * later, and takes it out again at program end.
 */
#include "GIFModule.h"

#include "GIFImage.h"

#include "formats/FormatRegistry.h"
#include "platform/graphics/Picture.h"

namespace {

void RegisterGIFFormats()
{
    TPicture::RegisterFileFormat("GIF", "GIF Image", GraphicClassOf<TGIFImage>());
    SetGIFClipboardFormat(TPicture::RegisterClipboardFormat("GIF Image", GraphicClassOf<TGIFImage>()));
}

} // namespace

void RegisterGIFModule()
{
    SetGIFModuleRegistration(&RegisterGIFFormats);
}

void UnregisterGIFModule()
{
    TPicture::UnregisterGraphicClass(GraphicClassOf<TGIFImage>());
    SetGIFClipboardFormat(0);
}
