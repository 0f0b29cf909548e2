#pragma once
// The modal message box through which the program tells the user everything. Logic receives a
// MessageBoxFn so that tests can answer boxes; the program passes one that shows a real dialog.
//
// Texts are kept as the program writes them, with CR LF line breaks and CR LF LF for an empty
// line; they are converted for display once, here.

#include <functional>
#include <string>

class QWidget;
class QString;

namespace brenvo::platform {

enum class MsgButtons { Ok, YesNo };
enum class MsgIcon { Information, Question, Warning, Error };
enum class MsgResult { Ok, Yes, No };

struct MessageBoxRequest {
    std::string text;     // UTF-8, CR LF line breaks
    std::string caption;  // "Aviso", "Erro" or "Confirmação"
    MsgButtons buttons = MsgButtons::Ok;
    MsgIcon icon = MsgIcon::Information;
    MsgResult defaultButton = MsgResult::Ok;  // Yes or No for a question
};

using MessageBoxFn = std::function<MsgResult(const MessageBoxRequest&)>;

// Shows a real modal box over `parent`: buttons "OK", "Sim", "Não"; Escape answers No.
MsgResult ShowMessageBox(QWidget* parent, const MessageBoxRequest& request);

// A CR LF is a line break everywhere; a lone CR is a space in a label and a break in a box.
QString TextForLabel(const std::string& text);
QString TextForMessageBox(const std::string& text);

}  // namespace brenvo::platform
