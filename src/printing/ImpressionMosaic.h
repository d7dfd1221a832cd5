// The thumbnails, four to a row: the layout and the data callbacks of TQuickReportMosaic, without its
// window.
#pragma once

#include "QRImageAdapter.h"
#include "QuickRep.h"

#include <functional>
#include <string>

class TQuickReportMosaicCore : public TQuickRep {
public:
    TQuickReportMosaicCore();

    TQRBand DetailBand1{rbDetail, 43.13, 47.36};
    TQRImageAdapter QRImageNOM;
    TQRBand PageFooterBand1{rbPageFooter, 13.23};

    // The files printed, in the file list's order: their number and the path of one of them.
    std::function<int()> FileCount;
    std::function<std::string(int index)> FileName;
    // The next file to print, from 0.
    int Counter = 0;
    // Files of the last print that could not be read; each left its band empty.
    int LoadFailures = 0;

protected:
    void QuickRepBeforePrint() override;
    bool HasNeedData() const override { return true; }
    void QuickRepNeedData(bool& moreData) override;
};
