// The agreement dialog on the offscreen platform: the consent it insists on, its answers, the
// formatted and the plain text, and texts that cannot be shown.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <memory>

#include "confirmlegalsdlg.h"
#include "dialogunits.h"
#include "qvquarnsetup/legaltexts.h"
#include "qvquarnsetup/rtfdocument.h"
#include "qvquarnsetup/setupcontext.h"
#include "runtime/messagecatalog.h"
#include "runtime/quarnruntime.h"
#include "runtime/qvrt.h"
#include "testsupport/testsupport.h"
#include "uitestsupport.h"

namespace {

// Every id yields an empty text, so the dialog finds none of its texts.
std::string NoTexts(int) {
    return {};
}
// Formatted text the reader refuses; the plain text is fine.
std::string BrokenRichText(int id) {
    // The group opened by "{\b" is never closed, so the parser fails on every odd id. Even ids
    // load the real resource, which leaves the plain text intact.
    return id % 2 == 1 ? std::string("{\\rtf1 {\\b unbalanced")
                       : LegalTexts::LoadBinaryTextResource(id);
}

// A failing QVERIFY or QCOMPARE here returns from this helper only, but it still marks the running
// test as failed.
void UseLanguage(char language) {
    QuarnRuntime* runtime = GetRuntime();
    QVERIFY(runtime != nullptr);
    runtime->SetLanguage(language, LanguageChoice::Provisional);
    QCOMPARE(GetRuntimeLanguage(), language);
}

// Runs `action` on the dialog once its modal run has started.
void WhenShown(ConfirmLegalsDialog& dialog, std::function<void()> action) {
    // The zero timer fires inside the event loop that Run() starts. QTRY_VERIFY then waits until
    // the dialog is visible before it acts.
    QTimer::singleShot(0, &dialog, [&dialog, action] {
        QTRY_VERIFY(dialog.isVisible());
        action();
    });
}

} // namespace

// Each private slot is a test. QtTest calls init before each one and cleanup after it.
class ConfirmLegalsDialogTest final : public QObject {
    Q_OBJECT

private slots:
    // Each test gets a fresh sandbox, so settings written by one test never reach the next one.
    void init() { sandbox_ = std::make_unique<testsupport::Sandbox>(); }
    void cleanup() { sandbox_.reset(); }

    void nextWithoutConsentAsksAndStays();
    void escapeDeclines();
    void formattedTextByDefault_data();
    void formattedTextByDefault();
    void bulletTextStartsWhereItsLinesWrap();
    void plainTextWithNoRtf();
    void plainTextWhenTheFormattedOneCannotBeRead();
    void missingTextsEndTheQuestionWithoutAMessage();
    void keyboardOrderAndNames();
    void sizeInDialogUnits_data();
    void sizeInDialogUnits();
    void theConsentWrapsAndItsTextTicksTheBox();

private:
    std::unique_ptr<testsupport::Sandbox> sandbox_;
};

// The first Next is clicked without consent: the message box appears, ModalAnswerer presses
// "answer1", and the dialog stays open. After the box at control1039 is ticked, the second Next
// accepts. Only the first click may produce a message, so exactly one message with catalog text
// 16670 is seen.
void ConfirmLegalsDialogTest::nextWithoutConsentAsksAndStays() {
    SetupContext context;
    ConfirmLegalsDialog dialog(context);
    ModalAnswerer answerer({{QStringLiteral("answer1")}});
    WhenShown(dialog, [&dialog, &answerer] {
        auto* next = dialog.findChild<QPushButton*>(QStringLiteral("control1"));
        next->click(); // the message box is answered while it is open
        QVERIFY(answerer.Done());
        QVERIFY(dialog.isVisible());
        dialog.findChild<QCheckBox*>(QStringLiteral("control1039"))->setChecked(true);
        next->click();
    });
    QCOMPARE(dialog.Run(), LegalsAnswer::eAccepted);
    QCOMPARE(answerer.Seen().size(), std::size_t{1});
    QCOMPARE(answerer.Seen()[0].text, QString::fromStdString(FormatCatalogText(16670)));
}

// Esc ends the dialog as a refusal, not as a missing answer.
void ConfirmLegalsDialogTest::escapeDeclines() {
    SetupContext context;
    ConfirmLegalsDialog dialog(context);
    WhenShown(dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    QCOMPARE(dialog.Run(), LegalsAnswer::eDeclined);
}

// Each row gives a language letter and the title the formatted text must start with.
void ConfirmLegalsDialogTest::formattedTextByDefault_data() {
    QTest::addColumn<char>("language");
    QTest::addColumn<QString>("title");
    QTest::newRow("German") << 'D' << QString::fromUtf8("Datenschutzerklärung");
    QTest::newRow("English") << 'E' << QStringLiteral("Privacy Policy");
}

void ConfirmLegalsDialogTest::formattedTextByDefault() {
    QFETCH(char, language);
    QFETCH(QString, title);
    UseLanguage(language);
    SetupContext context;
    ConfirmLegalsDialog dialog(context);
    // LoadTexts fills the text control without showing the dialog, so its contents can be checked
    // directly.
    QVERIFY(dialog.LoadTexts());
    QVERIFY(dialog.ShowsRichText());
    auto* text = dialog.findChild<QTextEdit*>(QStringLiteral("control1038"));
    QVERIFY(text->isReadOnly());
    QVERIFY2(text->toPlainText().startsWith(title), qPrintable(text->toPlainText().left(40)));
    const QTextBlock first = text->document()->firstBlock();
    // The first fragment of the first block carries the title's own format, bold and coloured.
    QCOMPARE(first.begin().fragment().charFormat().fontWeight(), int(QFont::Bold));
    // The titles are dark blue, as the document's colour table says.
    QCOMPARE(first.begin().fragment().charFormat().foreground().color(), QColor(0x00, 0x33, 0x66));
}

// A list item's text starts where its wrapped lines do, after the bullet and its tab.
void ConfirmLegalsDialogTest::bulletTextStartsWhereItsLinesWrap() {
    // The expected positions take 20 twips to a point and 4/3 pixels to a point. \li360 is 18
    // points, or 24 pixels. \fi-240 moves the first line back to 120 twips, which is 6 points, or
    // 8 pixels.
    Rtf::Document document;
    QCOMPARE(Rtf::Parse("{\\rtf1\\pard\\li360\\fi-240\\sa60 \\'95\\tab The setup program writes a "
                        "log file on your computer that holds no passwords at all.\\par}",
                        document),
             Rtf::ParseResult::eSuccess);
    QTextDocument target;
    FillTextDocument(document, target);
    // 200 pixels is too narrow for the sentence, so the block must wrap onto at least a second
    // line.
    target.setTextWidth(200);
    QVERIFY(target.size().height() > 0); // laid out in full
    const QTextLayout* layout = target.firstBlock().layout();
    QVERIFY(layout->lineCount() >= 2);
    QCOMPARE(layout->lineAt(0).x(), 8.0);  // the bullet hangs 240 twips left of the text
    QCOMPARE(layout->lineAt(1).x(), 24.0); // the following lines begin at 360 twips
    // The character after the tab must sit exactly where the wrapped lines begin, so the tab
    // reaches the hanging indent.
    const int afterTab = target.firstBlock().text().indexOf(QLatin1Char('\t')) + 1;
    QCOMPARE(layout->lineAt(0).cursorToX(afterTab), layout->lineAt(1).x());
}

void ConfirmLegalsDialogTest::plainTextWithNoRtf() {
    SetupContext context;
    // With noRtf set the formatted text is never used. The plain German text starts with its title
    // in capitals.
    context.noRtf = true;
    UseLanguage('D');
    ConfirmLegalsDialog dialog(context);
    QVERIFY(dialog.LoadTexts());
    QVERIFY(!dialog.ShowsRichText());
    const QString text = dialog.findChild<QTextEdit*>(QStringLiteral("control1038"))->toPlainText();
    QVERIFY(text.startsWith(QString::fromUtf8("DATENSCHUTZERKLÄRUNG")));
    // The plain text's line ends reach the control as single line feeds, with no carriage returns
    // left.
    QVERIFY(!text.contains(QLatin1Char('\r')));
}

void ConfirmLegalsDialogTest::plainTextWhenTheFormattedOneCannotBeRead() {
    SetupContext context;
    // The third argument replaces the text loader, so the formatted text fails while the plain one
    // loads.
    ConfirmLegalsDialog dialog(context, nullptr, &BrokenRichText);
    QVERIFY(dialog.LoadTexts());
    QVERIFY(!dialog.ShowsRichText());
}

void ConfirmLegalsDialogTest::missingTextsEndTheQuestionWithoutAMessage() {
    SetupContext context;
    // With an empty answer list, any message box would appear in Seen(). Its emptiness shows that
    // Run() ended without asking anything.
    ModalAnswerer answerer({});
    ConfirmLegalsDialog dialog(context, nullptr, &NoTexts);
    // Run() returns before the dialog is ever shown.
    QCOMPARE(dialog.Run(), LegalsAnswer::eTextsUnavailable);
    QVERIFY(!dialog.isVisible());
    QVERIFY(answerer.Seen().empty());
}

void ConfirmLegalsDialogTest::keyboardOrderAndNames() {
    SetupContext context;
    ConfirmLegalsDialog dialog(context);
    QVERIFY(dialog.LoadTexts());
    auto* text = dialog.findChild<QTextEdit*>(QStringLiteral("control1038"));
    auto* consent = dialog.findChild<QCheckBox*>(QStringLiteral("control1039"));
    auto* next = dialog.findChild<QPushButton*>(QStringLiteral("control1"));
    auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("control2"));
    QVERIFY(next->isDefault());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The window is activated so that setFocus and the Tab key clicks act on it.
    dialog.activateWindow();
    text->setFocus();
    // Starting from the text control, each Tab moves the focus to consent, Next and Cancel in that
    // order.
    for (QWidget* expected : {static_cast<QWidget*>(consent), static_cast<QWidget*>(next),
                              static_cast<QWidget*>(cancel)}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    // Every control in the tab chain needs a non-empty accessible name. A failure reports the
    // control's object name.
    for (QWidget* widget : {static_cast<QWidget*>(text), static_cast<QWidget*>(consent),
                            static_cast<QWidget*>(next), static_cast<QWidget*>(cancel)}) {
        QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
    }
}

void ConfirmLegalsDialogTest::sizeInDialogUnits_data() {
    QTest::addColumn<char>("language");
    QTest::newRow("German") << 'D';
    QTest::newRow("English") << 'E';
}

// 471 x 316 dialog units of the dialog's font, in either language.
void ConfirmLegalsDialogTest::sizeInDialogUnits() {
    QFETCH(char, language);
    UseLanguage(language);
    SetupContext context;
    ConfirmLegalsDialog dialog(context);
    QVERIFY(dialog.LoadTexts());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // DialogUnits converts the dialog's font metrics, so the expected pixel size follows that font
    // in each language.
    QCOMPARE(dialog.size(), DialogUnits(dialog.fontMetrics()).Size(471, 316));
}

// The consent's long German text does not make the dialog wider: it wraps.
void ConfirmLegalsDialogTest::theConsentWrapsAndItsTextTicksTheBox() {
    UseLanguage('D');
    SetupContext context;
    ConfirmLegalsDialog dialog(context);
    QVERIFY(dialog.LoadTexts());
    auto* consent = dialog.findChild<QCheckBox*>(QStringLiteral("control1039"));
    // Catalog text 17026 is the consent sentence. It is also the checkbox's accessible name.
    const QString consentText = QString::fromStdString(FormatCatalogText(17026));
    QCOMPARE(consent->accessibleName(), consentText);
    // The sentence's width on a single line. The narrowest dialog must be smaller than that, which
    // is only possible if the text wraps.
    const int oneLine = dialog.fontMetrics().horizontalAdvance(consentText);
    QVERIFY2(dialog.minimumSizeHint().width() < oneLine,
             qPrintable(QString::number(dialog.minimumSizeHint().width())));

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // After the shrink the layout settles later, so the label's width is polled with QTRY_VERIFY.
    dialog.resize(dialog.minimumSizeHint().width(), dialog.height());
    auto* text = dialog.findChild<QLabel*>(QStringLiteral("consentText"));
    QTRY_VERIFY(text->width() < oneLine);
    QCOMPARE(text->text(), consentText);
    // The label must be at least as tall as its wrapped text needs at its width, and at least two
    // lines tall.
    QVERIFY(text->height() >= text->heightForWidth(text->width())); // every line shows
    QVERIFY(text->height() >= 2 * dialog.fontMetrics().height());

    // Clicking the separate "consentText" label toggles the box both ways, just as clicking the
    // checkbox's own text would.
    QTest::mouseClick(text, Qt::LeftButton);
    QVERIFY(consent->isChecked());
    QTest::mouseClick(text, Qt::LeftButton);
    QVERIFY(!consent->isChecked());
}

QTEST_MAIN(ConfirmLegalsDialogTest)
#include "confirmlegalsdlg_test.moc"
