/*
 * Maps each transform onto the display code's picture operations, which work on the caller's
 * bitmap, so nothing is returned.
 */
#include "ToolTransforms.h"

#include "display/PictureTransforms.h"

void ApplyToolTransform(TBitmap& picture, TToolTransform transform)
{
    switch (transform) {
    case TToolTransform::To24Bit:
        // A picture already in pf24bit is left untouched.
        if (picture.PixelFormat() != pf24bit)
            picture.SetPixelFormat(pf24bit);
        return;
    case TToolTransform::RotateClockwise: QuarterTurn(picture, true); return;
    case TToolTransform::RotateCounterClockwise: QuarterTurn(picture, false); return;
    case TToolTransform::Mirror: MirrorPicture(picture, true); return;
    case TToolTransform::Flip: MirrorPicture(picture, false); return;
    }
}
