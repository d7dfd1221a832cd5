#include "FormatRegistry.h"

#include "platform/graphics/Picture.h"

// Each reader's header, one a line.
#include "AutodeskGraphic.h"
#include "CUTGraphic.h"
#include "GIFGraphic.h"
#include "Icon.h"
#include "JPEGImage.h"
#include "Metafile.h"
#include "PCDGraphic.h"
#include "PCXGraphic.h"
#include "PPMGraphic.h"
#include "PSDGraphic.h"
#include "PngFormat.h"
#include "RLAGraphic.h"
#include "SGIGraphic.h"
#include "TIFFGraphic.h"
#include "TargaGraphic.h"

// The order matters: the newest entry of an extension wins, so "gif" files go to the still-picture
// reader of entry 32 and never to the animated class of entry 5. Rows whose class is not built yet are
// kept in place, commented out, so that the table can be read against the full list.
namespace {
TFormatRegistration gGIFModuleRegistration = nullptr;
}

void SetGIFModuleRegistration(TFormatRegistration registration)
{
    gGIFModuleRegistration = registration;
}

void RegisterPictureFormats()
{
    TPicture::ClearFileFormats();
    // The platform's own formats.
    TPicture::RegisterFileFormat("wmf", "Métafichiers", GraphicClassOf<TMetafile>());                  //  1
    TPicture::RegisterFileFormat("emf", "Métafichiers évolués", GraphicClassOf<TMetafile>());          //  2
    TPicture::RegisterFileFormat("ico", "Icônes", GraphicClassOf<TIcon>());                            //  3
    TPicture::RegisterFileFormat("bmp", "Bitmaps", GraphicClassOf<TBitmap>());                         //  4
    // The GIF module.
    // "GIF", "GIF Image", TGIFImage, and the "GIF Image" clipboard format:                         //  5
    if (gGIFModuleRegistration)
        gGIFModuleRegistration();
    // The PNG module.
    TPicture::RegisterFileFormat("PNG", "Portable Network Graphics", GraphicClassOf<TPNGObject>());    //  6
    InstallPngIconDecoder();
    // The JPEG module.
    TPicture::RegisterFileFormat("jpeg", "Fichier image JPEG", GraphicClassOf<TJPEGImage>());          //  7
    TPicture::RegisterFileFormat("jpg", "Fichier image JPEG", GraphicClassOf<TJPEGImage>());           //  8
    // The raster readers.
    TPicture::RegisterFileFormat("win", "Truevision images", GraphicClassOf<TTargaGraphic>());         //  9
    TPicture::RegisterFileFormat("vst", "Truevision images", GraphicClassOf<TTargaGraphic>());         // 10
    TPicture::RegisterFileFormat("vda", "Truevision images", GraphicClassOf<TTargaGraphic>());         // 11
    TPicture::RegisterFileFormat("tiff", "TIFF images", GraphicClassOf<TTIFFGraphic>());               // 12
    TPicture::RegisterFileFormat("tif", "TIFF images", GraphicClassOf<TTIFFGraphic>());                // 13
    TPicture::RegisterFileFormat("tga", "Truevision images", GraphicClassOf<TTargaGraphic>());         // 14
    TPicture::RegisterFileFormat("sgi", "SGI true color images", GraphicClassOf<TSGIGraphic>());       // 15
    TPicture::RegisterFileFormat("scr", "Word 5.x screen capture images", GraphicClassOf<TPCXGraphic>()); // 16
    TPicture::RegisterFileFormat("rpf", "SGI Wavefront images", GraphicClassOf<TRLAGraphic>());        // 17
    TPicture::RegisterFileFormat("rle", "Windows bitmap", GraphicClassOf<TBitmap>());                  // 18
    TPicture::RegisterFileFormat("rla", "SGI Wavefront images", GraphicClassOf<TRLAGraphic>());        // 19
    TPicture::RegisterFileFormat("rgba", "SGI true color images", GraphicClassOf<TSGIGraphic>());      // 20
    TPicture::RegisterFileFormat("rgb", "SGI true color images", GraphicClassOf<TSGIGraphic>());       // 21
    TPicture::RegisterFileFormat("psd", "Photoshop images", GraphicClassOf<TPSDGraphic>());            // 22
    TPicture::RegisterFileFormat("ppm", "Portable pixel map images", GraphicClassOf<TPPMGraphic>());    // 23
    TPicture::RegisterFileFormat("pgm", "Portable grayscale images", GraphicClassOf<TPPMGraphic>());    // 24
    TPicture::RegisterFileFormat("pbm", "Portable b&w images", GraphicClassOf<TPPMGraphic>());         // 25
    TPicture::RegisterFileFormat("pic", "Autodesk images", GraphicClassOf<TAutodeskGraphic>());        // 26
    TPicture::RegisterFileFormat("pcx", "ZSoft PCX images", GraphicClassOf<TPCXGraphic>());            // 27
    TPicture::RegisterFileFormat("pdd", "Photoshop images", GraphicClassOf<TPSDGraphic>());            // 28
    TPicture::RegisterFileFormat("pcd", "Kodak Photo-CD images", GraphicClassOf<TPCDGraphic>());       // 29
    TPicture::RegisterFileFormat("pcc", "ZSoft PCC images", GraphicClassOf<TPCXGraphic>());            // 30
    TPicture::RegisterFileFormat("icb", "Truevision images", GraphicClassOf<TTargaGraphic>());         // 31
    TPicture::RegisterFileFormat("gif", "CompuServe images", GraphicClassOf<TGIFGraphic>());           // 32
    TPicture::RegisterFileFormat("dib", "Windows bitmap", GraphicClassOf<TBitmap>());                  // 33
    TPicture::RegisterFileFormat("cut", "Dr. Halo images", GraphicClassOf<TCUTGraphic>());             // 34
    TPicture::RegisterFileFormat("cel", "Autodesk images", GraphicClassOf<TAutodeskGraphic>());        // 35
    TPicture::RegisterFileFormat("bw", "SGI black/white images", GraphicClassOf<TSGIGraphic>());       // 36
    // Entry 37 (OLE pictures, the empty extension) has no counterpart here: a name without an
    // extension is an unknown extension.
}

void UnregisterPictureFormats()
{
    TPicture::ClearFileFormats();
}
