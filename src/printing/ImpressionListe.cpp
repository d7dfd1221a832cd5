/*
 * Lays out a four-column table of files and fills it row by row. The constructor places headings
 * and fields at the same left edges; for each row, QuickRepNeedData then copies the texts given by
 * the Row callback into the same four field labels.
 */
#include "ImpressionListe.h"

namespace {

void Caption(TQRLabel& label, const char* text, TAlignment alignment, double left, double width)
{
    label.Caption = text;
    label.Alignment = alignment;
    label.SetBoundsMm(left, 2.65, width, 4.76);
    label.Font = TQRFont{"Arial", 8, true, clMaroon};
    label.Color = clWhite;
    label.Transparent = false;
}

void Field(TQRLabel& label, TAlignment alignment, double left, double top, double width)
{
    label.Alignment = alignment;
    label.SetBoundsMm(left, top, width, 4.76);
    label.Font = TQRFont{"Arial", 8, false, clBlack};
    label.Transparent = true;
    label.AutoSize = false;
    label.WordWrap = true;
}

} // namespace

TQuickReportListeCore::TQuickReportListeCore()
{
    Caption(QRLabel1, "Fichier", taLeftJustify, 9.53, 61.65);
    Caption(QRLabel2, "Taille", taRightJustify, 71.97, 26.46);
    Caption(QRLabel3, "Type", taLeftJustify, 101.60, 45.77);
    Caption(QRLabel4, "Date de modification", taRightJustify, 148.17, 32.01);
    ColumnHeaderBand1.Printables = {&QRLabel1, &QRLabel2, &QRLabel3, &QRLabel4};
    Field(QRLabelNOM, taLeftJustify, 9.53, 0.53, 61.65);
    Field(QRLabelTAILLE, taRightJustify, 71.97, 0.53, 26.46);
    Field(QRLabelTYPE, taLeftJustify, 101.60, 0, 45.77);
    Field(QRLabelDATE, taRightJustify, 148.17, 0, 31.49);
    DetailBand1.Printables = {&QRLabelNOM, &QRLabelTAILLE, &QRLabelTYPE, &QRLabelDATE};
    Bands = {&ColumnHeaderBand1, &DetailBand1, &PageFooterBand1};
}

void TQuickReportListeCore::QuickRepBeforePrint()
{
    // Starts again at the first row, so the same report can be printed more than once.
    Counter = 0;
}

void TQuickReportListeCore::QuickRepNeedData(bool& moreData)
{
    // Without a RowCount callback the table has no rows. The count is asked again for every row.
    moreData = RowCount && Counter < RowCount();
    if (!moreData)
        return;
    std::vector<std::string> texts = Row ? Row(Counter) : std::vector<std::string>{};
    // Short rows are padded with empty texts, so the four indexes below are valid and no text of
    // the previous row remains.
    texts.resize(4);
    QRLabelNOM.Caption = texts[0];
    QRLabelTAILLE.Caption = texts[1];
    QRLabelTYPE.Caption = texts[2];
    QRLabelDATE.Caption = texts[3];
    ++Counter;
}
