// The error classes that components raise. Handlers catch none of them: the
// default error handling (guarded) shows the message in the error box.
#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}
    const QString &message() const { return m_message; }
    virtual const char *className() const { return "Exception"; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

#define SQLT_ERROR_CLASS(Name, Base)                                 \
    class Name : public Base {                                       \
    public:                                                          \
        using Base::Base;                                            \
        const char *className() const override { return #Name; }    \
    }

// Silent: the default error handling shows nothing for it.
SQLT_ERROR_CLASS(EAbort, Exception);
SQLT_ERROR_CLASS(EInvalidOperation, Exception);
SQLT_ERROR_CLASS(EEncodingError, Exception);
SQLT_ERROR_CLASS(EStreamError, Exception);
SQLT_ERROR_CLASS(EFOpenError, EStreamError);
SQLT_ERROR_CLASS(EFCreateError, EStreamError);
SQLT_ERROR_CLASS(EReadError, EStreamError);
SQLT_ERROR_CLASS(EWriteError, EStreamError);
SQLT_ERROR_CLASS(EInvalidGraphic, Exception);
SQLT_ERROR_CLASS(EJPEG, EInvalidGraphic);
SQLT_ERROR_CLASS(EDatabaseError, Exception);

// A failure reported by the database engine; code is the engine's result code.
class EDBEngineError : public EDatabaseError {
public:
    EDBEngineError(QString message, unsigned code) : EDatabaseError(std::move(message)), m_code(code) {}
    const char *className() const override { return "EDBEngineError"; }
    unsigned code() const { return m_code; }

private:
    unsigned m_code;
};

#undef SQLT_ERROR_CLASS
