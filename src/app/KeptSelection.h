// The folder tree and the file list keep their selection once made: a command that would take an entry
// out of it (Ctrl with a click, the space bar) selects that entry alone instead.
#pragma once

#include <QItemSelectionModel>

inline QItemSelectionModel::SelectionFlags KeptSelection(const QModelIndex& index,
                                                         QItemSelectionModel::SelectionFlags flags)
{
    if (index.isValid() && (flags & QItemSelectionModel::Deselect))
        return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    return flags;
}
