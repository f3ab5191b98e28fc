/*
 * Shows the legal texts, which a reader must accept before setup goes on, in a modal dialog and
 * turns the outcome into a LegalsAnswer. Run loads the texts through LegalTexts, filling the text
 * view either from a parsed RTF document via FillTextDocument or as plain text, and returns
 * eTextsUnavailable without showing anything when no text can be chosen. Next hands the consent
 * box's state to LegalTexts::OnNext and either ends the dialog with eAccepted or shows a message
 * and keeps the dialog open. Cancel, Esc and the close box all go through reject, which ends it
 * with eDeclined.
 */
#include "confirmlegalsdlg.h"

#include <QCheckBox>
#include <QColor>
#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "dialogunits.h"
#include "icons.h"
#include "qvquarnsetup.h"
#include "qvquarnsetup/dialogtexts.h"
#include "qvquarnsetup/rtfdocument.h"
#include "qvquarnsetup/uiinterface.h"

namespace {

using dialogtexts::Window;

// The dialog's size in dialog units.
constexpr int kWidth = 471;
// Converted to pixels from the font's metrics by DialogUnits when the constructor resizes the
// dialog.
constexpr int kHeight = 316;

QString Text(int id) {
    return QString::fromStdString(dialogtexts::Text(Window::eAgreement, id));
}

// Gives each control an object name from its text id; id 7 yields "control7".
QString ControlName(int id) {
    return QStringLiteral("control%1").arg(id);
}

// Twips (1/1440 inch) as the pixels of a 96-dpi text document.
qreal Pixels(int twips) {
    // 1440 twips per inch at 96 pixels per inch gives 15 twips per pixel, so 720 twips become 48
    // pixels.
    return twips / 15.0;
}

// The consent's text beside its check box: unlike a check box's own text it wraps, and a click on
// it ticks the box as a click on a check box's text does.
class CheckBoxText final : public QLabel {
public:
    // Plain text keeps the consent text from being read as markup, and the buddy ties the label's
    // mnemonic to the check box.
    CheckBoxText(const QString& text, QCheckBox* box, QWidget* parent)
        : QLabel(text, parent), box_(box) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setBuddy(box);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The box ticks only when the left button is released inside the label while the box is
        // enabled, so pressing and dragging off the text does nothing; the event is still passed
        // on to QLabel.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            box_->isEnabled()) {
            box_->setFocus(Qt::MouseFocusReason);
            box_->click();
        }
        QLabel::mouseReleaseEvent(event);
    }

private:
    QCheckBox* box_;
};

} // namespace

// Builds one text block per paragraph and one formatted insertion per run, replacing whatever the
// document held.
void FillTextDocument(const Rtf::Document& document, QTextDocument& target) {
    target.clear();
    QTextCursor cursor(&target);
    // One edit: the view lays the text out once at the end, not once per inserted run.
    cursor.beginEditBlock();
    bool first = true;
    for (const Rtf::Paragraph& paragraph : document.paragraphs) {
        QTextBlockFormat block;
        block.setLeftMargin(Pixels(paragraph.leftIndent));
        block.setTextIndent(Pixels(paragraph.firstLineIndent));
        block.setTopMargin(Pixels(paragraph.spaceBefore));
        block.setBottomMargin(Pixels(paragraph.spaceAfter));
        // With a left indent of 720 and a first-line indent of -360 twips, the first line starts
        // at 24 px, the others at 48 px, and the tab at 24 px from the first line's start lands at
        // 48 px.
        if (paragraph.firstLineIndent < 0) {
            // A hanging indent stops its first tab where the following lines begin, as word
            // processors do for list items. The view counts tab positions from where the first
            // line starts, which is the hanging indent's width left of the following lines.
            block.setTabPositions(
                {QTextOption::Tab(Pixels(-paragraph.firstLineIndent), QTextOption::LeftTab)});
        }
        // A cleared document already holds one empty block, so the first paragraph formats it
        // instead of inserting a new one, which would leave an empty line at the top.
        if (first) {
            cursor.setBlockFormat(block);
            first = false;
        } else {
            cursor.insertBlock(block);
        }
        for (const Rtf::Run& run : paragraph.runs) {
            QTextCharFormat format;
            format.setFontWeight(run.format.bold ? QFont::Bold : QFont::Normal);
            format.setFontItalic(run.format.italic);
            format.setFontUnderline(run.format.underline);
            // Sizes come in half points, so 24 gives 12 pt.
            format.setFontPointSize(run.format.halfPoints / 2.0);
            if (run.format.color) {
                format.setForeground(QColor::fromRgb(static_cast<QRgb>(*run.format.color)));
            }
            QString text = QString::fromStdString(run.text);
            // A newline inside a run becomes a line break within the same block, so the paragraph
            // keeps its one block format and spacing.
            text.replace(QLatin1Char('\n'), QChar::LineSeparator);
            cursor.insertText(text, format);
        }
    }
    cursor.endEditBlock();
}

// When no loader is given, texts are loaded from the binary text resource.
ConfirmLegalsDialog::ConfirmLegalsDialog(const SetupContext& context, QWidget* parent,
                                         LegalTexts::Loader loader)
    : QDialog(parent), context_(context),
      loader_(loader != nullptr ? loader : &LegalTexts::LoadBinaryTextResource) {
    setObjectName(QStringLiteral("confirmLegalsDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromStdString(dialogtexts::Title(Window::eAgreement)));
    setWindowIcon(ApplicationIcon());
    BuildLayout();
    resize(DialogUnits(fontMetrics()).Size(kWidth, kHeight));
}

ConfirmLegalsDialog::~ConfirmLegalsDialog() = default;

void ConfirmLegalsDialog::BuildLayout() {
    title_ = new QLabel(Text(agreementdlg::kIdTitle), this);
    title_->setObjectName(ControlName(agreementdlg::kIdTitle));
    QFont titleFont = title_->font();
    titleFont.setBold(true);
    // The title uses its own font, bold and twice as large.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 2);
    title_->setFont(titleFont);

    introduction_ = new QLabel(Text(agreementdlg::kIdIntroduction), this);
    introduction_->setObjectName(ControlName(agreementdlg::kIdIntroduction));
    introduction_->setWordWrap(true);

    text_ = new QTextEdit(this);
    text_->setObjectName(ControlName(agreementdlg::kIdText));
    text_->setReadOnly(true);
    text_->setUndoRedoEnabled(false); // nothing to undo in a read-only text, and no copy kept
    text_->setTabChangesFocus(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setAccessibleName(title_->text());
    QPalette white = text_->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Text, Qt::black);
    text_->setPalette(white);

    consent_ = new QCheckBox(this);
    consent_->setObjectName(ControlName(agreementdlg::kIdConsent));
    auto* consentText = new CheckBoxText(Text(agreementdlg::kIdConsent), consent_, this);
    consentText->setObjectName(QStringLiteral("consentText"));
    // The check box has no text of its own, so its accessible name is taken from the label beside
    // it.
    consent_->setAccessibleName(consentText->text());
    auto* consentRow = new QHBoxLayout;
    // The spacing matches the gap a check box keeps between its box and its own text.
    consentRow->setSpacing(style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing));
    consentRow->addWidget(consent_, 0, Qt::AlignTop);
    consentRow->addWidget(consentText, 1);

    auto* buttons = new QDialogButtonBox(this);
    next_ = buttons->addButton(Text(dialogtexts::kIdOk), QDialogButtonBox::AcceptRole);
    next_->setObjectName(ControlName(dialogtexts::kIdOk));
    next_->setDefault(true);
    next_->setAccessibleName(next_->text());
    cancel_ = buttons->addButton(Text(dialogtexts::kIdCancel), QDialogButtonBox::RejectRole);
    cancel_->setObjectName(ControlName(dialogtexts::kIdCancel));
    cancel_->setAccessibleName(cancel_->text());
    // Next goes to OnNext instead of accept, so the consent is checked before the dialog can end
    // accepted.
    connect(next_, &QPushButton::clicked, this, &ConfirmLegalsDialog::OnNext);
    connect(cancel_, &QPushButton::clicked, this, &ConfirmLegalsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addWidget(introduction_);
    layout->addWidget(text_, 1);
    layout->addLayout(consentRow);
    layout->addWidget(buttons);

    // Reading order: the text, the consent, then the buttons.
    setTabOrder(text_, consent_);
    setTabOrder(consent_, next_);
    setTabOrder(next_, cancel_);
}

// noRtf from the context steers ChooseForInterface; with no choice the view is left untouched and
// false is returned.
bool ConfirmLegalsDialog::LoadTexts() {
    const std::optional<LegalTexts::Choice> choice =
        LegalTexts::ChooseForInterface(context_.noRtf, loader_);
    if (!choice) {
        return false;
    }
    richText_ = choice->format == LegalTexts::Format::eRich;
    if (richText_) {
        FillTextDocument(choice->rich, *text_->document());
    } else {
        text_->setPlainText(QString::fromStdString(choice->plain));
    }
    // Moving the cursor to the start scrolls the view to the top after filling.
    text_->moveCursor(QTextCursor::Start); // the reader starts at the beginning
    return true;
}

LegalsAnswer ConfirmLegalsDialog::Run() {
    if (!LoadTexts()) {
        return LegalsAnswer::eTextsUnavailable;
    }
    text_->setFocus();
    // Any result other than eAccepted, including the rejected code that reject produces, counts as
    // declined.
    return exec() == static_cast<int>(LegalsAnswer::eAccepted) ? LegalsAnswer::eAccepted
                                                               : LegalsAnswer::eDeclined;
}

// When consent is missing the dialog stays open, shows the message from LegalTexts and puts focus
// back on the check box.
void ConfirmLegalsDialog::OnNext() {
    const LegalTexts::NextOutcome outcome = LegalTexts::OnNext(consent_->isChecked());
    if (outcome.agreed) {
        done(static_cast<int>(LegalsAnswer::eAccepted));
        return;
    }
    TheApp().DoMessageBox(outcome.message, MessageBoxFlags::kIconInformation, this);
    consent_->setFocus();
}

// QDialog routes Esc and the close box through reject, so those also end the dialog with
// eDeclined.
void ConfirmLegalsDialog::reject() {
    done(static_cast<int>(LegalsAnswer::eDeclined));
}

// The dialog lives on the stack only for the length of one Run.
LegalsAnswer RunConfirmLegalsDialog(const SetupContext& context, QWidget* parent) {
    ConfirmLegalsDialog dialog(context, parent);
    return dialog.Run();
}
