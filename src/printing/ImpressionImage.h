// The picture on one page: the layout of TQuickReportImage, without its window.
#pragma once

#include "QRImageAdapter.h"
#include "QuickRep.h"

class TQuickReportImageCore : public TQuickRep {
public:
    TQuickReportImageCore();

    TQRBand DetailBand1{rbDetail, 275.96, 189.97};
    TQRImageAdapter QRImage1;
    TQRBand PageFooterBand1{rbPageFooter, 13.23};
};
