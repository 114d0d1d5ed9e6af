#pragma once

#include "Failure.h"
#include "ObjectRef.h"

#include <QString>

#include <cstdint>
#include <variant>

namespace automation {

// The 16-bit boolean of automation values: true is -1, false is 0.
using VbBool = int16_t;
constexpr VbBool VbTrue = -1;
constexpr VbBool VbFalse = 0;

enum class ValueKind { Empty, Null, Int16, Int32, Double, Boolean, Text, Object };

// A late-bound value as it passes through calls by name.
class Value
{
public:
    Value() = default; // empty
    static Value null();
    static Value fromInt16(int16_t v) { return Value(Data(std::in_place_index<2>, v)); }
    static Value fromInt32(int32_t v) { return Value(Data(std::in_place_index<3>, v)); }
    static Value fromDouble(double v) { return Value(Data(std::in_place_index<4>, v)); }
    static Value fromBool(bool v) { return Value(Data(std::in_place_index<5>, v)); }
    static Value fromText(const QString& v) { return Value(Data(std::in_place_index<6>, v)); }
    static Value fromObject(const ObjectRef& v) { return Value(Data(std::in_place_index<7>, v)); }

    ValueKind kind() const { return static_cast<ValueKind>(data_.index()); }
    bool isEmpty() const { return kind() == ValueKind::Empty; }

    // Direct access; only valid for the matching kind.
    int16_t int16() const { return std::get<2>(data_); }
    int32_t int32() const { return std::get<3>(data_); }
    double number() const { return std::get<4>(data_); }
    bool boolean() const { return std::get<5>(data_); }
    const QString& text() const { return std::get<6>(data_); }
    const ObjectRef& object() const { return std::get<7>(data_); }

    // Boolean reading: empty and null are false, a non-zero number is true, texts "True"/"False" or a
    // number; an object reads as its default member's value.
    Outcome<bool> toBool() const;
    // Text reading: numbers in decimal, booleans as "True"/"False", empty as "", null fails;
    // an object reads as its default member's value.
    Outcome<QString> toText() const;

    bool operator==(const Value& other) const = default;

private:
    struct NullTag
    {
        bool operator==(const NullTag&) const = default;
    };
    using Data = std::variant<std::monostate, NullTag, int16_t, int32_t, double, bool, QString, ObjectRef>;
    explicit Value(Data data)
        : data_(std::move(data))
    {
    }
    Data data_;
};

} // namespace automation
