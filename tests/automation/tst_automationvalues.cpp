/*
 * Checks how a Value converts to a bool and to text, for empty, null, numeric, boolean, text and
 * object values. Two tables feed the two conversions, and both results go through compareOutcome,
 * which looks either at the failure or at the converted value. Objects are converted by way of
 * their default member, whose answer a row chooses through TableObject.
 */
#include "TableObject.h"

#include "platform/automation/Value.h"

#include <QTest>

#include <cmath>

using namespace automation;

// Test table columns carry their data by Qt's meta-type, so Value has to be declared to it. The
// macro must stand outside any namespace.
Q_DECLARE_METATYPE(automation::Value)

namespace {

// Marks a row that must succeed. It works only while the failure codes used in the tables are
// different from 0.
const int noFailure = 0;

// A conversion either fails with `failureCode` and some description, or yields `expected`.
template <typename T> void compareOutcome(const automation::Outcome<T>& result, const T& expected, int failureCode)
{
    if (failureCode != noFailure) {
        QVERIFY(!result.ok());
        QCOMPARE(result.failure().code, failureCode);
        QVERIFY(!result.failure().description.isEmpty());
        // This return, like a failed check above, leaves only this helper and not the slot that
        // called it. The slots therefore call it as their last step.
        return;
    }
    // The message may be built even when the check passes, so failure() is asked for only if there
    // is one.
    QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.failure().description));
    QCOMPARE(result.value(), expected);
}

} // namespace

class tst_AutomationValues : public QObject
{
    Q_OBJECT

private slots:
    void toBool_data();
    void toBool();
    void toText_data();
    void toText();
};

void tst_AutomationValues::toBool_data()
{
    QTest::addColumn<Value>("value");
    // In rows with a failure code this is a filler and is not compared.
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("failureCode");

    QTest::newRow("empty_is_false") << Value() << false << noFailure;
    // Null counts as false here, although the conversion to text refuses it.
    QTest::newRow("null_is_false") << Value::null() << false << noFailure;
    QTest::newRow("int16_zero_is_false") << Value::fromInt16(0) << false << noFailure;
    QTest::newRow("int16_minus_one_is_true") << Value::fromInt16(-1) << true << noFailure;
    QTest::newRow("int16_five_is_true") << Value::fromInt16(5) << true << noFailure;
    QTest::newRow("int32_zero_is_false") << Value::fromInt32(0) << false << noFailure;
    // 65536 is 0x10000, whose low 16 bits are all zero. Cutting it down to 16 bits before the test
    // would wrongly give false.
    QTest::newRow("int32_beyond_16_bits_is_true") << Value::fromInt32(65536) << true << noFailure;
    QTest::newRow("double_zero_is_false") << Value::fromDouble(0.0) << false << noFailure;
    // Rounding 0.25 to a whole number first would give 0 and so the wrong answer.
    QTest::newRow("double_fraction_is_true") << Value::fromDouble(0.25) << true << noFailure;
    // NaN is unequal to zero, so a plain comparison with zero would call it true. It has to be
    // refused instead.
    QTest::newRow("double_nan_fails") << Value::fromDouble(std::nan("")) << false << code::TypeMismatch;
    QTest::newRow("boolean_true") << Value::fromBool(true) << true << noFailure;
    QTest::newRow("boolean_false") << Value::fromBool(false) << false << noFailure;
    // Letter case and the spaces around the word are ignored.
    QTest::newRow("text_true_in_any_case") << Value::fromText(QStringLiteral(" tRUe ")) << true << noFailure;
    QTest::newRow("text_false") << Value::fromText(QStringLiteral("False")) << false << noFailure;
    QTest::newRow("text_zero_is_false") << Value::fromText(QStringLiteral("0")) << false << noFailure;
    // Text that reads as a number follows the rule for numbers: -1.5 is not zero, so it is true.
    QTest::newRow("text_negative_number_is_true") << Value::fromText(QStringLiteral("-1.5")) << true << noFailure;
    QTest::newRow("text_word_fails") << Value::fromText(QStringLiteral("yes")) << false << code::TypeMismatch;
    // Text without characters is not the same as an empty Value: that one is false, this one
    // fails.
    QTest::newRow("text_empty_fails") << Value::fromText(QString()) << false << code::TypeMismatch;
    QTest::newRow("object_reads_its_default_true")
        << Value::fromObject(TableObject::withDefault(Value::fromInt32(7))) << true << noFailure;
    QTest::newRow("object_reads_its_default_false")
        << Value::fromObject(TableObject::withDefault(Value::fromText(QStringLiteral("False")))) << false << noFailure;
    QTest::newRow("object_whose_default_is_empty_is_false")
        << Value::fromObject(TableObject::withDefault(Value())) << false << noFailure;
    // With no members at all, the failed lookup of the default member comes through as UnknownName
    // and is not turned into a type mismatch.
    QTest::newRow("object_without_default_member_fails")
        << Value::fromObject(TableObject::make({}, {})) << false << code::UnknownName;
    // Only one default member is followed. Going on to the inner object would find 1 and give
    // true.
    QTest::newRow("object_whose_default_is_an_object_fails")
        << Value::fromObject(TableObject::withDefault(Value::fromObject(TableObject::withDefault(Value::fromInt16(1)))))
        << false << code::TypeMismatch;
    QTest::newRow("absent_object_fails") << Value::fromObject(ObjectRef()) << false << code::ObjectNotSet;
}

void tst_AutomationValues::toBool()
{
    QFETCH(Value, value);
    QFETCH(bool, expected);
    QFETCH(int, failureCode);

    compareOutcome(value.toBool(), expected, failureCode);
}

void tst_AutomationValues::toText_data()
{
    QTest::addColumn<Value>("value");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("failureCode");

    QTest::newRow("empty_is_empty_text") << Value() << QString() << noFailure;
    QTest::newRow("null_fails") << Value::null() << QString() << code::TypeMismatch;
    QTest::newRow("int16_negative") << Value::fromInt16(-7) << QStringLiteral("-7") << noFailure;
    // The largest 32-bit signed number must keep all ten digits, with no exponent.
    QTest::newRow("int32_large") << Value::fromInt32(2147483647) << QStringLiteral("2147483647") << noFailure;
    QTest::newRow("double_fraction") << Value::fromDouble(2.5) << QStringLiteral("2.5") << noFailure;
    // A whole double is written without a decimal point, so 3.0 gives the same text as the integer
    // 3.
    QTest::newRow("double_whole_has_no_point") << Value::fromDouble(3.0) << QStringLiteral("3") << noFailure;
    QTest::newRow("boolean_true") << Value::fromBool(true) << QStringLiteral("True") << noFailure;
    QTest::newRow("boolean_false") << Value::fromBool(false) << QStringLiteral("False") << noFailure;
    // Text passes through with its outer spaces, unlike in toBool, which ignores them around a
    // word.
    QTest::newRow("text_unchanged") << Value::fromText(QStringLiteral(" a&b ")) << QStringLiteral(" a&b ") << noFailure;
    QTest::newRow("object_reads_its_default_text")
        << Value::fromObject(TableObject::withDefault(Value::fromText(QStringLiteral("http://host/"))))
        << QStringLiteral("http://host/") << noFailure;
    QTest::newRow("object_reads_its_default_number")
        << Value::fromObject(TableObject::withDefault(Value::fromInt16(12))) << QStringLiteral("12") << noFailure;
    // A default value goes through the same rules as a direct one, so null is refused here as
    // well.
    QTest::newRow("object_whose_default_is_null_fails")
        << Value::fromObject(TableObject::withDefault(Value::null())) << QString() << code::TypeMismatch;
    QTest::newRow("absent_object_fails") << Value::fromObject(ObjectRef()) << QString() << code::ObjectNotSet;
}

void tst_AutomationValues::toText()
{
    QFETCH(Value, value);
    QFETCH(QString, expected);
    QFETCH(int, failureCode);

    compareOutcome(value.toText(), expected, failureCode);
}

QTEST_GUILESS_MAIN(tst_AutomationValues)
#include "tst_automationvalues.moc"
