// The legal agreement dialog: the privacy policy, safety instructions and licence agreement in the
// interface language, formatted (or as plain text with "/NORTF:1", or when the formatted text
// cannot be read), and a check box the user must tick to go on.
#pragma once

#include <QDialog>

#include <string>

#include "qvquarnsetup/legaltexts.h"
#include "qvquarnsetup/setupcontext.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTextEdit;
class QTextDocument;

class ConfirmLegalsDialog final : public QDialog {
    Q_OBJECT

public:
    // `loader` defaults to the program's own resources.
    explicit ConfirmLegalsDialog(const SetupContext& context, QWidget* parent = nullptr,
                                 LegalTexts::Loader loader = nullptr);
    ~ConfirmLegalsDialog() override;

    // Loads the texts; false when none could be loaded (the dialog is then not to be shown).
    bool LoadTexts();
    // Runs the dialog modally; the answer (eTextsUnavailable without showing it).
    LegalsAnswer Run();
    // Whether the formatted text is shown (for tests and screenshots).
    bool ShowsRichText() const { return richText_; }

protected:
    void reject() override;

private:
    void OnNext();
    void BuildLayout();

    const SetupContext& context_;
    LegalTexts::Loader loader_;
    QLabel* title_ = nullptr;
    QLabel* introduction_ = nullptr;
    QTextEdit* text_ = nullptr;
    QCheckBox* consent_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool richText_ = false;
};

// The document as formatted Qt text.
void FillTextDocument(const Rtf::Document& document, QTextDocument& target);

// Runs the agreement dialog modally on the user-interface thread; the user's answer.
LegalsAnswer RunConfirmLegalsDialog(const SetupContext& context, QWidget* parent);
