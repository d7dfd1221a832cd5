// The metafile player: TMetafile's records painted with QPainter, at whatever size they are drawn.
#pragma once

#include "formats/Metafile.h"

#include <QRectF>

#include <functional>

class QPainter;

// Plays metafile into target (in the painter's coordinates). The painter should be on a raster image:
// raster operations of the file need one.
// emfPlus draws a dual EMF from its EMF+ records rather than its GDI ones.
void PlayMetafile(const TMetafile& metafile, QPainter& painter, const QRectF& target, bool emfPlus = false);

// Paints metafile into rect of bitmap, over what is there.
void PlayMetafileOnBitmap(const TMetafile& metafile, TBitmap& bitmap, const TRect& rect);

// Makes TMetafile::Draw (and so every conversion of a metafile into pixels) use this player.
// prepare runs before each drawing: the command-line tool starts its offscreen application there.
void InstallMetafilePlayer(std::function<void()> prepare = {});
