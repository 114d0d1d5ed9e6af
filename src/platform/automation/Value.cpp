/*
 * Reads late-bound values as booleans or text, choosing the conversion by the kind held. An object
 * is read through its default member, fetched with a property-get call, and that result is
 * converted in turn. Failures from that call are passed on unchanged.
 */
#include "Value.h"

#include "Object.h"

#include <cmath>

namespace automation {

namespace {

Failure typeMismatch()
{
    return {code::TypeMismatch, QStringLiteral("Type mismatch")};
}

Outcome<Value> defaultMemberOf(const ObjectRef& object)
{
    if (!object)
        return objectNotSet();
    return object->invoke(DispIdValue, CallKind::PropertyGet, {});
}

} // namespace

Value Value::null()
{
    // kind() casts the variant index to ValueKind, so index 1 must stay in step with
    // ValueKind::Null; the same holds for the other alternatives.
    return Value(Data(std::in_place_index<1>, NullTag{}));
}

Outcome<bool> Value::toBool() const
{
    switch (kind()) {
    case ValueKind::Empty:
    case ValueKind::Null:
        return false;
    case ValueKind::Int16:
        return int16() != 0;
    case ValueKind::Int32:
        return int32() != 0;
    case ValueKind::Double:
        // NaN compares unequal to 0.0 and would otherwise read as true.
        if (std::isnan(number()))
            return typeMismatch();
        return number() != 0.0;
    case ValueKind::Boolean:
        return boolean();
    case ValueKind::Text: {
        // The words are tried before the number: " TRUE " is true, "0.0" is false, "2" is true,
        // and "yes" is a type mismatch.
        const QString t = text().trimmed();
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        bool isNumber = false;
        const double d = t.toDouble(&isNumber);
        if (!isNumber)
            return typeMismatch();
        return d != 0.0;
    }
    case ValueKind::Object: {
        auto inner = defaultMemberOf(object());
        if (!inner.ok())
            return inner.failure();
        if (inner.value().kind() == ValueKind::Object)
            return typeMismatch(); // a default member that is itself an object would recurse without end
        return inner.value().toBool();
    }
    }
    return typeMismatch();
}

Outcome<QString> Value::toText() const
{
    switch (kind()) {
    case ValueKind::Empty:
        return QString();
    case ValueKind::Null:
        return Failure{code::TypeMismatch, QStringLiteral("Invalid use of Null")};
    case ValueKind::Int16:
        return QString::number(int16());
    case ValueKind::Int32:
        return QString::number(int32());
    case ValueKind::Double:
        // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 reads "0.3". Large
        // values switch to an exponent, so 1e15 reads "1e+15".
        return QString::number(number(), 'g', 15);
    case ValueKind::Boolean:
        return boolean() ? QStringLiteral("True") : QStringLiteral("False");
    case ValueKind::Text:
        return text();
    case ValueKind::Object: {
        auto inner = defaultMemberOf(object());
        if (!inner.ok())
            return inner.failure();
        // Only one level of default member is followed, as in toBool(). A default member holding
        // null still fails, through the nested toText().
        if (inner.value().kind() == ValueKind::Object)
            return typeMismatch();
        return inner.value().toText();
    }
    }
    return typeMismatch();
}

} // namespace automation
