// One column of an open query's result: its name, kind, display width and
// the text a value shows in the grid.
#pragma once

#include "dbi.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace workbench {

class TField {
public:
    // The field for a column the engine describes, or none for a kind that
    // gets no field.
    static std::optional<TField> fromDesc(const FLDDesc &desc);

    const QString &fieldName() const { return m_name; }
    void setFieldName(const QString &name) { m_name = name; }
    int displayWidth() const;
    // Numbers stand right-aligned in the grid.
    bool isNumeric() const;
    // Whether the in-place editor takes ch for this kind of value.
    bool isValidChar(QChar ch) const;

    // The cell text of value, formatted with the QLocale() of when the field
    // was made.
    QString displayText(const DBIValue &value) const;

    // What formatting takes from the locale, worked out once per field
    // rather than once per cell.
    struct Format {
        QLocale numbers;    // without group separators
        QString longTime;   // the long time format without a time zone
    };

private:
    QString m_name;
    uint16_t m_type = fldUNKNOWN;
    uint16_t m_subType = fldstNONE;
    int m_size = 0;   // text length or BCD precision
    int m_scale = 0;  // BCD scale
    Format m_format;
};

// Names the fields of one result from their column names: a name already
// taken, compared without regard to case, becomes "%s_%d" with the first
// free number from 1.
void nameFields(std::vector<TField> &fields);

} // namespace workbench
