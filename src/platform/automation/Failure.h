#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace automation {

// Failure codes, in the customary 32-bit status format so that hosts can compare them.
namespace code {
constexpr int32_t NotImplemented = static_cast<int32_t>(0x80004001);
constexpr int32_t NoInterface = static_cast<int32_t>(0x80004002);
constexpr int32_t InvalidPointer = static_cast<int32_t>(0x80004003);
constexpr int32_t Unexpected = static_cast<int32_t>(0x8000FFFF);
constexpr int32_t InvalidArgument = static_cast<int32_t>(0x80070057);
constexpr int32_t UnknownName = static_cast<int32_t>(0x80020006);
constexpr int32_t TypeMismatch = static_cast<int32_t>(0x80020005);
constexpr int32_t BadParameterCount = static_cast<int32_t>(0x8002000E);
constexpr int32_t Exception = static_cast<int32_t>(0x80020009);
constexpr int32_t ClassNotRegistered = static_cast<int32_t>(0x80040154);
constexpr int32_t ClassNotAvailable = static_cast<int32_t>(0x80040111);
constexpr int32_t ObjectNotSet = static_cast<int32_t>(0x800A005B);
constexpr int32_t FileNotFound = static_cast<int32_t>(0x80070002);
constexpr int32_t NotALibrary = static_cast<int32_t>(0x800700C1);
constexpr int32_t EntryPointMissing = static_cast<int32_t>(0x8007007F);
constexpr int32_t RegistrationFailed = static_cast<int32_t>(0x80040201);
} // namespace code

// A code as users see it quoted: "0x80040154".
inline QString codeText(int32_t code)
{
    return QStringLiteral("0x") + QString::number(static_cast<uint32_t>(code), 16).toUpper().rightJustified(8, u'0');
}

// A failed call: a code for programs and a description for the user.
struct Failure
{
    int32_t code = code::Unexpected;
    QString description;
};

// Success of a call that hands back nothing.
class Status
{
public:
    Status() = default;
    Status(Failure failure)
        : failure_(std::move(failure))
    {
    }
    static Status success() { return {}; }

    bool ok() const { return !failure_.has_value(); }
    const Failure& failure() const { return *failure_; }

private:
    std::optional<Failure> failure_;
};

// A call that hands back a T or fails.
template <typename T> class Outcome
{
public:
    Outcome(T value)
        : data_(std::move(value))
    {
    }
    Outcome(Failure failure)
        : data_(std::move(failure))
    {
    }

    bool ok() const { return std::holds_alternative<T>(data_); }
    const T& value() const { return std::get<T>(data_); }
    T& value() { return std::get<T>(data_); }
    const Failure& failure() const { return std::get<Failure>(data_); }
    Status status() const { return ok() ? Status() : Status(failure()); }

private:
    std::variant<T, Failure> data_;
};

} // namespace automation
