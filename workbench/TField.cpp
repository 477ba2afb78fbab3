#include "TField.h"

#include <algorithm>

#include <QDate>
#include <QLocale>
#include <QTime>

#include <cmath>

namespace workbench {

namespace {

QLocale plainLocale()
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

// The locale's long time format without its time-zone part, which a plain
// time of day does not have.
QString longTimeFormat()
{
    const QString format = QLocale().timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't')
            result += c;
    }
    return result.trimmed();
}

} // namespace

std::optional<TField> TField::fromDesc(const FLDDesc &desc)
{
    switch (desc.fldType) {
    case fldZSTRING:
        if (desc.units1 <= 0)
            return std::nullopt;
        break;
    case fldINT16:
    case fldUINT16:
        if (desc.len != 2)
            return std::nullopt;
        break;
    case fldINT32:
    case fldUINT32:
    case fldBOOL:
    case fldFLOAT:
    case fldBCD:
    case fldDATE:
    case fldTIME:
    case fldTIMESTAMP:
    case fldBYTES:
    case fldVARBYTES:
    case fldBLOB:
        break;
    default:
        return std::nullopt;
    }
    TField field;
    field.m_name = QString::fromUtf8(desc.name ? desc.name : "");
    field.m_type = desc.fldType;
    field.m_subType = desc.subType;
    field.m_size = desc.units1;
    field.m_scale = desc.units2;
    field.m_format = {plainLocale(), longTimeFormat()};
    return field;
}

int TField::displayWidth() const
{
    // A declared length may be anything up to INT_MAX; no screen shows a
    // column wider than this, and the grid's pixel arithmetic must not overflow.
    constexpr int kMaxDisplayWidth = 1000;
    switch (m_type) {
    case fldZSTRING:
        return std::clamp(m_size, 0, kMaxDisplayWidth);
    case fldBOOL:
        return 5;
    case fldBCD:
        return m_size > 0 ? std::min(m_size, kMaxDisplayWidth - 1) + 1 : 10;
    default:
        return 10;
    }
}

bool TField::isNumeric() const
{
    switch (m_type) {
    case fldINT16:
    case fldUINT16:
    case fldINT32:
    case fldUINT32:
    case fldFLOAT:
    case fldBCD:
        return true;
    default:
        return false;
    }
}

bool TField::isValidChar(QChar ch) const
{
    if (!isNumeric())
        return true;
    if (ch.isDigit() || ch == u'+' || ch == u'-')
        return true;
    if (m_type == fldFLOAT || m_type == fldBCD)
        return ch == u'e' || ch == u'E' || QLocale().decimalPoint() == QString(ch);
    return false;
}

namespace {

QString general(double value, const TField::Format &format)
{
    return format.numbers.toString(value, 'g', 15);
}

QString textOf(const DBIValue &v)
{
    return QString::fromUtf8(v.data ? v.data : "", v.data ? v.size : 0);
}

// Whatever the database holds, shown as it is stored.
QString asStored(const DBIValue &v, const TField::Format &format)
{
    switch (v.storage) {
    case dbiINTEGER:
        return QString::number(v.integer);
    case dbiFLOAT:
        return general(v.real, format);
    case dbiTEXT:
        return textOf(v);
    case dbiBLOB: {
        const QString text = textOf(v);
        if (text.contains(QChar::ReplacementCharacter) || text.contains(QChar(0)))
            return QStringLiteral("(BYTES)");
        return text;
    }
    default:
        return QString();
    }
}

QString dateText(const QDate &date)
{
    return QLocale().toString(date, QLocale::ShortFormat);
}

QString timeText(const QTime &time, const TField::Format &format)
{
    return QLocale().toString(time, format.longTime);
}

QString dateTimeText(int type, const DBIValue &v, const TField::Format &format)
{
    if (v.storage != dbiTEXT)
        return asStored(v, format);
    const QString text = textOf(v);
    if (type == fldDATE) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        return date.isValid() ? dateText(date) : text;
    }
    if (type == fldTIME) {
        const QTime time = QTime::fromString(text, Qt::ISODate);
        return time.isValid() ? timeText(time, format) : text;
    }
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    if (!date.isValid())
        return text;
    if (text.size() == 10)
        return dateText(date);
    const QChar separator = text.at(10);
    const QTime time = QTime::fromString(text.mid(11), Qt::ISODate);
    if ((separator != u' ' && separator != u'T') || !time.isValid())
        return text;
    if (time == QTime(0, 0))
        return dateText(date);
    return dateText(date) + u' ' + timeText(time, format);
}

} // namespace

QString TField::displayText(const DBIValue &v) const
{
    if (m_type == fldBLOB || m_type == fldBYTES || m_type == fldVARBYTES) {
        QString word = QStringLiteral("Blob");
        if (m_type == fldBYTES)
            word = QStringLiteral("Bytes");
        else if (m_type == fldVARBYTES)
            word = QStringLiteral("VarBytes");
        else if (m_subType == fldstMEMO)
            word = QStringLiteral("Memo");
        else if (m_subType == fldstGRAPHIC)
            word = QStringLiteral("Graphic");
        const bool empty = v.storage == dbiNULL
                           || ((v.storage == dbiTEXT || v.storage == dbiBLOB) && v.size == 0);
        return u'(' + (empty ? word : word.toUpper()) + u')';
    }
    if (v.storage == dbiNULL)
        return QString();

    switch (m_type) {
    case fldINT16:
    case fldUINT16:
    case fldINT32:
    case fldUINT32:
        if (v.storage == dbiFLOAT && std::nearbyint(v.real) == v.real && std::fabs(v.real) < 1e15)
            return QString::number(static_cast<qint64>(v.real));
        return asStored(v, m_format);
    case fldBOOL:
        if (v.storage == dbiINTEGER)
            return v.integer ? QStringLiteral("True") : QStringLiteral("False");
        return asStored(v, m_format);
    case fldFLOAT: {
        if (v.storage != dbiINTEGER && v.storage != dbiFLOAT)
            return asStored(v, m_format);
        const double value = v.storage == dbiINTEGER ? double(v.integer) : v.real;
        if (m_subType == fldstMONEY)
            return QLocale().toCurrencyString(value);
        return general(value, m_format);
    }
    case fldBCD: {
        if (v.storage != dbiINTEGER && v.storage != dbiFLOAT)
            return asStored(v, m_format);
        const double value = v.storage == dbiINTEGER ? double(v.integer) : v.real;
        const int wholeDigits = m_size - qMax(0, m_scale);
        if (!std::isfinite(value) || (m_size > 0 && std::fabs(value) >= std::pow(10.0, wholeDigits)))
            return QStringLiteral("(Overflow)");
        return v.storage == dbiINTEGER ? QString::number(v.integer) : general(value, m_format);
    }
    case fldDATE:
    case fldTIME:
    case fldTIMESTAMP:
        return dateTimeText(m_type, v, m_format);
    default:
        return asStored(v, m_format);
    }
}

void nameFields(std::vector<TField> &fields)
{
    QStringList taken;
    for (TField &field : fields) {
        const QString base = field.fieldName();
        QString name = base;
        for (int n = 1; taken.contains(name, Qt::CaseInsensitive); ++n)
            name = base + u'_' + QString::number(n);
        taken << name;
        field.setFieldName(name);
    }
}

} // namespace workbench
