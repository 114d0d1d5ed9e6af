/*
 * Feeds a table of address texts to parseTargetUrl and compares all five fields of each result.
 * parse_data builds the rows through three helpers, one per outcome, which fill the columns that
 * outcome leaves unused with empty values or zero. QTest then runs parse once per row. The rows
 * together pin down the order of the parser's steps as well as its results, so a reordering there
 * shows up here.
 */
#include "tunnel/TargetUrl.h"

#include <QTest>

using Outcome = TargetUrl::Outcome;

namespace {

// Gives QCOMPARE text to compare and print, so a failing row shows the outcome's name instead of a
// bare number. The switch has no default, which lets the compiler warn when an enumerator is
// added; a value outside the enum yields "?".
const char* outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Parsed:
        return "Parsed";
    case Outcome::EmptyAddress:
        return "EmptyAddress";
    case Outcome::InvalidPort:
        return "InvalidPort";
    }
    return "?";
}

} // namespace

class tst_TargetUrl : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();

private:
    // The values are streamed in the order in which parse_data adds the columns, and their types
    // must match too. The same holds for the two helpers below.
    static void parsed(const char* name, const QString& text, const QString& host, int port, const QString& path)
    {
        QTest::newRow(name) << text << Outcome::Parsed << host << port << path << QString();
    }
    static void emptyAddress(const char* name, const QString& text)
    {
        QTest::newRow(name) << text << Outcome::EmptyAddress << QString() << 0 << QString() << QString();
    }
    // portText is the rejected port exactly as it stood in the address, without the colon; host,
    // port and path stay empty or zero.
    static void invalidPort(const char* name, const QString& text, const QString& portText)
    {
        QTest::newRow(name) << text << Outcome::InvalidPort << QString() << 0 << QString() << portText;
    }
};

void tst_TargetUrl::parse_data()
{
    // QTest needs the columns before the first row, and the helpers fill them by position.
    QTest::addColumn<QString>("text");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("portText");

    // The worked examples.
    parsed("full_address_keeps_port_path_and_query", "https://example.test:444/a/b?c=1", "example.test", 444,
           "/a/b?c=1");
    parsed("bare_host_gets_port_443_and_root_path", "example.test", "example.test", 443, "/");
    parsed("upper_case_scheme_goes_and_host_keeps_its_case", "HTTPS://Example.Test/", "Example.Test", 443, "/");
    parsed("http_with_port_and_no_path_gets_root_path", "http://example.test:80", "example.test", 80, "/");
    parsed("surrounding_spaces_are_trimmed", "  https://example.test/x  ", "example.test", 443, "/x");
    // Only the pair "\r\n" is taken out: "q=a\r\n&b=2" becomes "q=a&b=2".
    parsed("crlf_inside_query_joins_the_lines", "https://example.test/search?q=a\r\n&b=2", "example.test", 443,
           "/search?q=a&b=2");
    parsed("backslashes_become_slashes", "example.test\\dir\\file", "example.test", 443, "/dir/file");
    parsed("scheme_inside_path_stays", "example.test/r?u=https://x.test/", "example.test", 443, "/r?u=https://x.test/");
    parsed("host_repeated_in_path_stays", "example.test/a/example.test/b", "example.test", 443, "/a/example.test/b");
    invalidPort("negative_port_is_invalid", "example.test:-5/", "-5");
    // The port is the text between the first and the second colon, here "80". Taking ":80" out of
    // "h:80:90" leaves the host "h:90".
    parsed("second_colon_and_its_text_stay_in_host", "h:80:90/x", "h:90", 80, "/x");
    parsed("leading_slash_gives_empty_host", "/x", "", 443, "/x");
    emptyAddress("empty_text_is_empty_address", "");
    emptyAddress("only_spaces_are_empty_address", "     ");
    emptyAddress("only_https_scheme_is_empty_address", "https://");
    invalidPort("letters_as_port_are_invalid", "example.test:abc/x", "abc");
    invalidPort("port_after_colon_is_empty", "example.test:/x", "");
    // The first two colons are adjacent, so the text between them is empty and 444 is never looked
    // at.
    invalidPort("bracketed_ipv6_address_has_empty_port", "[::1]:444/", "");
    // The text holds a single backslash after the colon, so it turns into "https:/example.test/x".
    // Without "//" no scheme is found, and the host part "https:" ends in an empty port.
    invalidPort("backslashes_after_scheme_name_hide_the_scheme", "https:\\example.test\\x", "");

    // Line breaks and other whitespace.
    parsed("crlf_at_end_after_spaces_keeps_spaces_in_path", "https://example.test/x  \r\n", "example.test", 443,
           "/x  ");
    // Spaces are trimmed before line breaks are joined: at that moment the text ends in "\n", so
    // the two spaces before it survive.
    parsed("crlf_at_end_after_spaces_keeps_spaces_in_host", "example.test  \r\n", "example.test  ", 443, "/");
    parsed("crlf_before_scheme_is_joined_away_first", "\r\nhttps://example.test/", "example.test", 443, "/");
    parsed("lone_lf_inside_path_stays", "example.test/a\nb", "example.test", 443, "/a\nb");
    parsed("lone_cr_inside_host_stays", "exam\rple.test/", "exam\rple.test", 443, "/");
    parsed("lf_before_cr_is_not_a_line_break", "example.test/a\n\rb", "example.test", 443, "/a\n\rb");
    // Trimming takes only the outer spaces and stops at the tabs, which end up in the host and the
    // path.
    parsed("tabs_are_not_trimmed", " \texample.test/\t ", "\texample.test", 443, "/\t");

    // Schemes.
    parsed("mixed_case_https_is_removed", "hTtPs://Example.test/A", "Example.test", 443, "/A");
    parsed("mixed_case_http_is_removed", "HtTp://example.test:8080/", "example.test", 8080, "/");
    parsed("http_after_https_is_removed_too", "https://http://example.test/", "example.test", 443, "/");
    invalidPort("https_after_http_stays", "http://https://example.test/", "");
    invalidPort("scheme_after_other_text_is_not_recognised", "x https://example.test/", "");
    // U+017F folds to "s" under Unicode case rules, so a caseless comparison that used them would
    // take this for https.
    invalidPort("long_s_does_not_spell_a_scheme", QString::fromUtf8("http\u017f://example.test/"), "");

    // Ports.
    parsed("lowest_port_is_parsed", "example.test:1/", "example.test", 1, "/");
    parsed("highest_port_is_parsed", "example.test:65535/", "example.test", 65535, "/");
    parsed("leading_zeros_read_as_decimal", "example.test:0080/", "example.test", 80, "/");
    // Six digits, yet valid: the value is limited, not the number of digits.
    parsed("leading_zeros_before_highest_port_are_parsed", "h:065535", "h", 65535, "/");
    invalidPort("port_zero_is_invalid", "example.test:0/", "0");
    invalidPort("zeros_only_are_invalid", "example.test:0000/", "0000");
    invalidPort("minus_one_is_invalid", "example.test:-1/", "-1");
    invalidPort("minus_zero_is_invalid", "h:-0/", "-0");
    invalidPort("port_just_above_highest_is_invalid", "h:65536/", "65536");
    // Cut to 16 bits, 99999 would become 34463, which is a valid port.
    invalidPort("five_nines_do_not_wrap_around", "https://example.test:99999/", "99999");
    invalidPort("largest_signed_number_is_invalid", "h:2147483647", "2147483647");
    invalidPort("smallest_signed_number_is_invalid", "h:-2147483648", "-2147483648");
    // The port is 8, and ":8" is removed wherever it occurs in "h:8:80". That leaves "h" and the
    // trailing "0", hence "h0".
    parsed("every_colon_port_occurrence_leaves_host", "h:8:80/", "h0", 8, "/");
    parsed("repeated_colon_port_leaves_bare_host", "h:80:80/", "h", 80, "/");
    invalidPort("port_just_beyond_signed_range_is_invalid", "h:2147483648/", "2147483648");
    invalidPort("port_just_below_signed_range_is_invalid", "h:-2147483649/", "-2147483649");
    invalidPort("port_of_eleven_digits_is_invalid", "h:99999999999/", "99999999999");
    // Too large even for a 64-bit integer; the rejected text must still come back whole.
    invalidPort("port_beyond_64_bits_is_invalid", "h:99999999999999999999999/", "99999999999999999999999");
    invalidPort("space_before_port_is_invalid", "h: 80/", " 80");
    invalidPort("space_after_port_is_invalid", "h:80 /", "80 ");
    invalidPort("plus_sign_is_invalid", "h:+80/", "+80");
    invalidPort("digits_then_letters_are_invalid", "h:80abc/", "80abc");
    invalidPort("lone_minus_is_invalid", "h:-/", "-");
    invalidPort("double_minus_is_invalid", "h:--5/", "--5");
    invalidPort("hexadecimal_is_invalid", "h:0x50/", "0x50");
    // U+FF18 and U+FF10 are the fullwidth digits 8 and 0. Unicode counts them as decimal digits,
    // but a port takes ASCII digits only.
    invalidPort("fullwidth_digits_are_invalid", QString::fromUtf8("h:\uff18\uff10/"),
                QString::fromUtf8("\uff18\uff10"));
}

void tst_TargetUrl::parse()
{
    QFETCH(QString, text);
    QFETCH(Outcome, outcome);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, path);
    QFETCH(QString, portText);

    const TargetUrl result = parseTargetUrl(text);

    // The outcome comes first because QCOMPARE leaves the function on a mismatch, and a wrong
    // outcome explains the other differences.
    QCOMPARE(outcomeName(result.outcome), outcomeName(outcome));
    // A rejection carries nothing but its port text.
    QCOMPARE(result.connectToHost, host);
    QCOMPARE(result.connectToPort, port);
    QCOMPARE(result.requestPath, path);
    QCOMPARE(result.portText, portText);
}

QTEST_GUILESS_MAIN(tst_TargetUrl)
#include "tst_targeturl.moc"
