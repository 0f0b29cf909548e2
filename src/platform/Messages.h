#pragma once
// What the program asks the user and what the user answers: a modal message box's request and
// answer, without the dialog. Logic receives a MessageBoxFn so that tests can answer boxes and
// the command line can ask on its terminal; the window passes one that shows a real dialog
// (ui/MessageBox.h). No Qt, so that the update and the command line stay free of widgets.
//
// Texts are kept as the program writes them, with CR LF line breaks and CR LF LF for an empty
// line; whoever displays them converts them once, there.

#include <functional>
#include <string>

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

// The one message for a port that would not open, whether the window opens it, the command line
// or the update command's reopen at the transfer speed: the same words wherever it is met.
inline MessageBoxRequest PortNotOpened(const std::string& name)
{
    return {"Erro ao abrir porta " + name + ".", "Erro", MsgButtons::Ok, MsgIcon::Error,
            MsgResult::Ok};
}

}  // namespace brenvo::platform
