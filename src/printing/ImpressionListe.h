// The table of files: the layout and the data callbacks of TQuickReportListe, without its window.
#pragma once

#include "QuickRep.h"

#include <functional>
#include <string>
#include <vector>

class TQuickReportListeCore : public TQuickRep {
public:
    TQuickReportListeCore();

    TQRBand ColumnHeaderBand1{rbColumnHeader, 8.47};
    TQRLabel QRLabel1; // "Fichier"
    TQRLabel QRLabel2; // "Taille"
    TQRLabel QRLabel3; // "Type"
    TQRLabel QRLabel4; // "Date de modification"
    TQRBand DetailBand1{rbDetail, 5.29};
    TQRLabel QRLabelNOM;
    TQRLabel QRLabelTAILLE;
    TQRLabel QRLabelTYPE;
    TQRLabel QRLabelDATE;
    TQRBand PageFooterBand1{rbPageFooter, 13.23};

    // The rows printed: their number, and the four texts (name, size, type, date) of one of them, as
    // the details view shows them.
    std::function<int()> RowCount;
    std::function<std::vector<std::string>(int row)> Row;
    // The next row to print, from 0.
    int Counter = 0;

protected:
    void QuickRepBeforePrint() override;
    bool HasNeedData() const override { return true; }
    void QuickRepNeedData(bool& moreData) override;
};
