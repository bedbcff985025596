/*
 * Checks the phone, verification-code and e-mail validators made by account_input, each against a
 * whole text with the cursor at its end. It also checks that account_input::accepts is true
 * exactly when the state is Acceptable. validators_data gives a rule name, a text and the expected
 * state for each row, and validators builds the named validator, owns it and runs both checks.
 */
#include "ui/account_input.h"

#include <QValidator>
#include <QtTest>

#include <memory>

// The three input rules of the login page and the account dialogs, on whole texts as typed so far.
class tst_account_input : public QObject {
    Q_OBJECT
private slots:
    void validators_data();
    void validators();
};

// The phone rows show that the first digit must be 1 and that "12" is already refused while "19"
// starts a valid number. Eleven digits are accepted, fewer are intermediate (ten digits is one
// short), and twelve digits or a plus prefix are refused.
void tst_account_input::validators_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    const int ok = QValidator::Acceptable;
    const int partial = QValidator::Intermediate;
    const int refused = QValidator::Invalid;
    const QString phone = QStringLiteral("phone");
    const QString code = QStringLiteral("code");
    const QString email = QStringLiteral("email");
    QTest::newRow("phone_eleven_digits") << phone << "13800000000" << ok;
    QTest::newRow("phone_second_digit_9") << phone << "19912345678" << ok;
    QTest::newRow("phone_empty") << phone << "" << partial;
    QTest::newRow("phone_ten_digits") << phone << "1380000000" << partial;
    QTest::newRow("phone_second_digit_2") << phone << "12" << refused;
    QTest::newRow("phone_first_digit_2") << phone << "2" << refused;
    QTest::newRow("phone_twelve_digits") << phone << "138000000001" << refused;
    QTest::newRow("phone_plus_prefix") << phone << "+8613800000000" << refused;
    QTest::newRow("phone_letter") << phone << "138a" << refused;
    // Codes need exactly six ASCII digits. A leading zero is allowed, five digits can still be
    // completed, and seven digits or full-width digits are refused.
    QTest::newRow("code_six") << code << "012345" << ok;
    QTest::newRow("code_five") << code << "12345" << partial;
    QTest::newRow("code_seven") << code << "1234567" << refused;
    QTest::newRow("code_letter") << code << "12a" << refused;
    QTest::newRow("code_fullwidth_digit") << code << QString::fromUtf8("１２３４５６") << refused;
    QTest::newRow("email_plain") << email << "user@host.cn" << ok;
    QTest::newRow("email_dots_hyphens_underscores")
        << email << "first.last-name_1@mail.example-host.com.cn" << ok;
    // An address with no dot after the @, or ending in a dot, is intermediate because typing more
    // can complete it. Leading or doubled dots, a second @, spaces, plus signs and non-ASCII
    // letters are refused.
    QTest::newRow("email_no_dot_after_at") << email << "user@host" << partial;
    QTest::newRow("email_trailing_dot") << email << "user@host." << partial;
    QTest::newRow("email_no_at") << email << "user" << partial;
    QTest::newRow("email_leading_dot") << email << ".user@host.cn" << refused;
    QTest::newRow("email_double_dot") << email << "us..er@host.cn" << refused;
    QTest::newRow("email_two_ats") << email << "a@b@c.cn" << refused;
    QTest::newRow("email_space") << email << "a b@c.cn" << refused;
    QTest::newRow("email_plus") << email << "a+tag@c.cn" << refused;
    QTest::newRow("email_non_ascii_letter") << email << QString::fromUtf8("用户@host.cn") << refused;
}

void tst_account_input::validators()
{
    QFETCH(QString, rule);
    QFETCH(QString, text);
    QFETCH(int, state);
    // Any rule other than phone or code gets the e-mail validator. The unique_ptr deletes the
    // validator at the end of each row.
    std::unique_ptr<QValidator> validator(
        rule == QLatin1String("phone")      ? account_input::phone_validator(nullptr)
            : rule == QLatin1String("code") ? account_input::code_validator(nullptr)
                                            : account_input::email_validator(nullptr));
    // validate takes the text and the position by reference and may change them, so it gets a
    // copy, with the position set to the end as if the text had just been typed.
    QString copy = text;
    int pos = text.size();
    QCOMPARE(int(validator->validate(copy, pos)), state);
    QCOMPARE(account_input::accepts(validator.get(), text), state == QValidator::Acceptable);
}

QTEST_GUILESS_MAIN(tst_account_input)
#include "tst_account_input.moc"
