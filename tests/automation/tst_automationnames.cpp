/*
 * Checks how identifier text becomes a Guid and goes back to text, and how a member name becomes
 * an id and then a call. The table-driven slots run once per row of the _data slot that shares
 * their name. Name lookup is tested first on the bare tally::methods table, then through a
 * TableObject that records the calls reaching it, and last through an empty reference. Failures
 * are read from the returned outcome by code and description. The tests share no state, so they
 * can run in any order.
 */
#include "TableObject.h"
#include "fixtures/TallyIdentity.h"

#include "platform/automation/Guid.h"
#include "platform/automation/Identity.h"
#include "platform/automation/Object.h"

#include <QTest>

using namespace automation;

// Identifiers written in the code are read while compiling; a bad one would stop the build.
static_assert(Guid::literal("{01234567-89ab-CDEF-0123-456789ABCDEF}").data1 == 0x01234567u);
// The last two hex digits form the last of the eight tail bytes. The text mixes upper and lower
// case, which must make no difference to the value.
static_assert(Guid::literal("{01234567-89ab-CDEF-0123-456789ABCDEF}").data4[7] == 0xEF);
// parse reports the missing closing brace as an empty optional, so bad text can be tested here
// without stopping the build.
static_assert(!Guid::parse("{01234567-89ab-CDEF-0123-456789ABCDEF").has_value());

class tst_AutomationNames : public QObject
{
    Q_OBJECT

private slots:
    void guidText_data();
    void guidText();
    void guidFields();
    void memberLookup_data();
    void memberLookup();
    void callByName();
    void callThroughAbsentReference();
};

void tst_AutomationNames::guidText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("formatted"); // empty when the text must be refused

    // The canonical form has 38 characters: an opening brace, 36 characters of digits and dashes,
    // and a closing brace. Several rows below are cut from it.
    const QString canonical = QStringLiteral("{6B2E0F4A-93C1-4D7E-A5B8-1F0C3E9D2A74}");
    QTest::newRow("upper_case_with_braces") << canonical << canonical;
    QTest::newRow("lower_case_is_formatted_upper") << canonical.toLower() << canonical;
    // Starting at index 1 and taking 36 characters drops both braces. They must come as a pair or
    // not at all, as the two rows with a single brace show.
    QTest::newRow("without_braces") << canonical.mid(1, 36) << canonical;
    QTest::newRow("all_zero") << QStringLiteral("{00000000-0000-0000-0000-000000000000}")
                              << QStringLiteral("{00000000-0000-0000-0000-000000000000}");
    QTest::newRow("empty_is_refused") << QString() << QString();
    QTest::newRow("opening_brace_only_is_refused") << canonical.chopped(1) << QString();
    QTest::newRow("closing_brace_only_is_refused") << canonical.mid(1) << QString();
    QTest::newRow("non_hex_digit_is_refused") << QStringLiteral("{6B2E0F4G-93C1-4D7E-A5B8-1F0C3E9D2A74}") << QString();
    // Moving the first dash one place keeps the length at 38, so a check of the length alone would
    // let this text through.
    QTest::newRow("dash_in_wrong_place_is_refused")
        << QStringLiteral("{6B2E0F4A9-3C1-4D7E-A5B8-1F0C3E9D2A74}") << QString();
    QTest::newRow("group_too_short_is_refused") << QStringLiteral("{6B2E0F4A-93C1-4D7E-A5B8-1F0C3E9D2A7}") << QString();
    QTest::newRow("trailing_text_is_refused") << canonical + QLatin1Char(' ') << QString();
    QTest::newRow("other_brackets_are_refused")
        << QStringLiteral("(6B2E0F4A-93C1-4D7E-A5B8-1F0C3E9D2A74)") << QString();
    // The last character is a decimal digit in Unicode with the value 4, put where the ASCII 4
    // was. A parser that accepts Unicode digits would read it as the canonical identifier.
    QTest::newRow("non_latin_digit_is_refused")
        << QStringLiteral("{6B2E0F4A-93C1-4D7E-A5B8-1F0C3E9D2A7\u0664}") << QString();
}

void tst_AutomationNames::guidText()
{
    QFETCH(QString, text);
    QFETCH(QString, formatted);

    const auto guid = Guid::fromString(text);
    if (formatted.isEmpty()) {
        QVERIFY(!guid.has_value());
        // A refused text leaves no Guid to look at, so the checks below must not run.
        return;
    }
    QVERIFY(guid.has_value());
    QCOMPARE(guid->toString(), formatted);
    QCOMPARE(guid->toBareString(), formatted.mid(1, 36));
    // This compares two optionals, so a formatted text that fails to parse again also counts as a
    // difference.
    QCOMPARE(Guid::fromString(guid->toString()), guid);
}

void tst_AutomationNames::guidFields()
{
    // All sixteen bytes differ, so a swapped or misplaced byte shows up. The first three fields
    // are numbers read as written, while the tail keeps the text's byte order across the last two
    // groups.
    const auto guid = Guid::fromString(QStringLiteral("{01234567-89AB-CDEF-FEDC-BA9876543210}"));
    QVERIFY(guid.has_value());
    QCOMPARE(guid->data1, 0x01234567u);
    QCOMPARE(guid->data2, uint16_t(0x89AB));
    QCOMPARE(guid->data3, uint16_t(0xCDEF));
    const std::array<uint8_t, 8> tail{0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    QVERIFY(guid->data4 == tail);
    QVERIFY(!guid->isNull());
    QVERIFY(Guid().isNull());
}

void tst_AutomationNames::memberLookup_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");
    // The id is compared only for known names; the 0 in the other rows is a filler.
    QTest::addColumn<int>("id");

    QTest::newRow("exact_spelling") << QStringLiteral("Add") << true << tally::addId;
    QTest::newRow("lower_case") << QStringLiteral("add") << true << tally::addId;
    QTest::newRow("upper_case") << QStringLiteral("ADD") << true << tally::addId;
    QTest::newRow("default_member_by_name") << QStringLiteral("tOtAl") << true << DispIdValue;
    QTest::newRow("unknown_name") << QStringLiteral("isMorvid14") << false << 0;
    // The whole name has to match: neither a prefix nor a name with a space after it finds Add.
    QTest::newRow("prefix_of_a_member") << QStringLiteral("Ad") << false << 0;
    QTest::newRow("member_with_trailing_space") << QStringLiteral("Add ") << false << 0;
    QTest::newRow("empty_name") << QString() << false << 0;
}

void tst_AutomationNames::memberLookup()
{
    QFETCH(QString, name);
    QFETCH(bool, known);
    QFETCH(int, id);

    const auto found = memberIdIn(tally::methods, name);
    QCOMPARE(found.ok(), known);
    if (known) {
        QCOMPARE(found.value(), id);
        return;
    }
    QCOMPARE(found.failure().code, code::UnknownName);
    // The description ends with the name exactly as asked for, so the row with the trailing space
    // expects that space here too.
    QCOMPARE(found.failure().description, QStringLiteral("Object doesn't support this property or method: ") + name);
}

void tst_AutomationNames::callByName()
{
    // raw gives the test a view of the recorded calls. It is used only while object is in scope.
    TableObject* raw = nullptr;
    const ObjectRef object = TableObject::make(tally::methods, {{tally::addId, Value::fromInt32(42)}}, &raw);

    std::vector<Value> args{Value::fromInt16(0), Value::fromText(QStringLiteral("x"))};
    // The namespace is spelled out because inside this class the plain name means the test slot.
    // The odd spelling must still arrive at the object as addId, with both arguments unchanged.
    const auto answer = automation::callByName(object, QStringLiteral("aDD"), CallKind::Method, args);
    QVERIFY(answer.ok());
    QCOMPARE(answer.value(), Value::fromInt32(42));
    QCOMPARE(raw->calls.size(), size_t(1));
    QCOMPARE(raw->calls[0].member, tally::addId);
    QVERIFY(raw->calls[0].kind == CallKind::Method);
    QVERIFY(raw->calls[0].arguments == args);

    const auto missing = automation::callByName(object, QStringLiteral("isMorvid14"), CallKind::PropertyGet);
    QVERIFY(!missing.ok());
    QCOMPARE(missing.failure().code, code::UnknownName);
    QCOMPARE(missing.failure().description,
             QStringLiteral("Object doesn't support this property or method: isMorvid14"));
    QCOMPARE(raw->calls.size(), size_t(1)); // an unknown name never reaches the object
}

void tst_AutomationNames::callThroughAbsentReference()
{
    // The absent object is reported as ObjectNotSet, not as an unknown name, and the failure comes
    // back as an ordinary result.
    const auto result = automation::callByName(ObjectRef(), QStringLiteral("Add"), CallKind::Method);
    QVERIFY(!result.ok());
    QCOMPARE(result.failure().code, code::ObjectNotSet);
    QCOMPARE(result.failure().description, QStringLiteral("Object variable not set"));
}

QTEST_GUILESS_MAIN(tst_AutomationNames)
#include "tst_automationnames.moc"
