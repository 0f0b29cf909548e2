/*
 * Turns the command line's arguments into a CommandLineOptions or a refusal in Portuguese, and
 * renders the --help text. Both work from one table of options, so an entry added there is
 * accepted and documented together. ParseCommandLine finds each argument's entry, settles where
 * its value comes from and lets the entry's `apply` check it and store it. Combinations of options
 * are judged only after the last argument, so their order on the command line does not matter.
 * HelpText walks the same table in its own order and adds the paragraphs on signals and exit
 * statuses.
 */
#include "cli/Options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/Terminal.h"
#include "ports/PortName.h"

namespace brenvo::cli {

namespace {

// Accepts text only when the whole of it is one decimal number that fits an unsigned. "30" gives
// 30. "30s" stops before the end, "-5" and " 5" do not start with a digit, and a number too large
// comes back as an error: all of these give nothing, as does empty text.
std::optional<unsigned> ParseNumber(const std::string& text)
{
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// One option of the command line: how it is written, what it takes, what --help says of it, and
// what it does to the options; `apply` returns why the value is wrong, or nothing.
struct OptionEntry {
    // Read in two places: ParseCommandLine decides from it where a value may come from, and
    // HelpText how the value is shown beside the name.
    enum class Takes {
        Nothing,        // --yes
        Value,          // --port PORTA or --port=PORTA
        OptionalValue,  // --verify or --verify=SEGUNDOS: the next argument is never its value
    };
    std::string_view name;
    std::string_view shortName;  // empty: none
    Takes takes;
    std::string_view argument;  // as --help names the value
    std::string help;
    // Gets the options to change, the value, and the argument as typed for use in messages. The
    // value is absent, not empty, when none was given, which can happen even for Takes::Value when
    // the option is the last argument, so each entry that needs a value has to check.
    std::function<std::optional<std::string>(CommandLineOptions&, const std::optional<std::string>&,
                                             const std::string& written)>
        apply;
};

// A switch that sets one flag.
std::function<std::optional<std::string>(CommandLineOptions&, const std::optional<std::string>&,
                                         const std::string&)>
Sets(bool CommandLineOptions::*flag)
{
    // The value and the typed argument are ignored: ParseCommandLine has already refused a value
    // for Takes::Nothing. Giving the switch twice changes nothing.
    return [flag](CommandLineOptions& options, const auto&, const auto&) {
        options.*flag = true;
        return std::optional<std::string>();
    };
}

// The order of the entries is the order in which --help prints them.
const std::vector<OptionEntry>& Options()
{
    using Takes = OptionEntry::Takes;
    using Error = std::optional<std::string>;
    // Built on the first call and kept for the program's life, so the pointers FindOption returns
    // into it stay valid.
    static const std::vector<OptionEntry> options = {
        {"--port", "", Takes::Value, "PORTA",
         "porta da impressora; repita para várias impressoras. COM1 a COM8 (pelo mapa de "
         "portas), um caminho de dispositivo (/dev/ttyUSB0, /dev/serial/by-id/...) ou "
         "rfc2217://HOST:PORTA",
         [](CommandLineOptions& o, const std::optional<std::string>& port, const std::string&) {
             // Reached when --port is the last argument. "--port=" is different: it carries an
             // empty text, which goes on to ReadPortName.
             if (!port) {
                 return Error("--port precisa de uma porta");
             }
             // When the text cannot be read as a port, the refusal carries the hint for that text
             // if there is one, and otherwise the list of accepted forms.
             auto read = ports::ReadPortName(*port);
             if (!read) {
                 return Error(
                     "porta desconhecida: " + *port + " (" +
                     ports::PortNameHint(*port).value_or(
                         "COM1 a COM8, um caminho de dispositivo ou rfc2217://HOST:PORTA") +
                     ")");
             }
             // Compares the ports as read, not the texts as typed. RunLine starts one thread for
             // each entry of this list, so a repeated port would put two threads on it.
             if (std::find(o.ports.begin(), o.ports.end(), *read) != o.ports.end()) {
                 return Error("porta repetida: " + *port);
             }
             o.ports.push_back(std::move(*read));
             return Error();
         }},
        {"--speed", "", Takes::Value, "BITS",
         "velocidade do firmware da impressora (padrão " +
             std::to_string(platform::kDefaultLineSpeed) + "): " + platform::LineSpeedsText(),
         [](CommandLineOptions& o, const std::optional<std::string>& text, const std::string&) {
             // A missing value, a text that is not a number and a speed outside kLineSpeeds all
             // end in the same refusal, which lists the accepted speeds. With no value given, the
             // message shows an empty one.
             const auto speed = text ? ParseNumber(*text) : std::nullopt;
             if (!speed || std::find(platform::kLineSpeeds.begin(), platform::kLineSpeeds.end(),
                                     *speed) == platform::kLineSpeeds.end()) {
                 return Error("velocidade inválida: " + text.value_or(std::string()) + " (" +
                              platform::LineSpeedsText() + ")");
             }
             // A later --speed replaces an earlier one. The flag keeps a speed that was asked for
             // distinct from one left alone, even when the two are equal.
             o.speed = *speed;
             o.speedGiven = true;
             return Error();
         }},
        {"--yes", "-y", Takes::Nothing, "",
         "responde Sim a \"Confirma atualização?\"; as perguntas que avisam ficam em Não "
         "(o padrão) sem a opção delas, e uma recusa continua recusa",
         Sets(&CommandLineOptions::yes)},
        {"--reinstall", "", Takes::Nothing, "",
         "responde Sim a \"Impressora já possui versão atualizada!\": grava de novo o firmware "
         "de uma impressora que já tem a versão",
         Sets(&CommandLineOptions::reinstall)},
        {"--convert", "", Takes::Nothing, "",
         "responde Sim à conversão de uma impressora L, M ou H para o modelo L-e/H-e, que não "
         "pode ser desfeita",
         Sets(&CommandLineOptions::convert)},
        {"--verify", "", Takes::OptionalValue, "SEGUNDOS",
         "depois da transferência, espera a impressora ser desligada e ligada (até SEGUNDOS, "
         "padrão " +
             std::to_string(kDefaultVerifySeconds) + ") e confere a versão nova",
         [](CommandLineOptions& o, const std::optional<std::string>& text,
            const std::string& written) {
             // The default goes in first, so a bare --verify needs nothing more. A value that
             // passes the check below replaces it.
             o.verifySeconds = kDefaultVerifySeconds;
             if (text) {
                 const auto seconds = ParseNumber(*text);
                 // Zero is refused because ParseNumber accepts it, and "--verify=" because its
                 // empty text is no number. The message quotes the whole argument, such as
                 // "--verify=0".
                 if (!seconds || *seconds == 0 || *seconds > kLongestVerifySeconds) {
                     return Error("--verify=SEGUNDOS espera de 1 a " +
                                  std::to_string(kLongestVerifySeconds) + " segundos: " + written);
                 }
                 o.verifySeconds = *seconds;
             }
             return Error();
         }},
        {"--list-ports", "", Takes::Nothing, "",
         "lista COM1 a COM8 (e as portas de --port), o dispositivo de cada uma e se está "
         "livre, que programa a usa ou por que não pode ser usada; com --speed, também o "
         "modelo e a versão de quem responder",
         Sets(&CommandLineOptions::listPorts)},
        {"--log", "", Takes::Value, "ARQUIVO", "onde registrar as atualizações",
         [](CommandLineOptions& o, const std::optional<std::string>& file, const std::string&) {
             // "--log=" is refused here like a missing value. The file itself is not opened at
             // this point.
             if (!file || file->empty()) {
                 return Error("--log precisa de um arquivo");
             }
             o.logFile = *file;
             return Error();
         }},
        {"--force", "", Takes::Nothing, "", "atualiza mesmo com o computador na bateria fraca",
         Sets(&CommandLineOptions::force)},
        {"--dry-run", "", Takes::Nothing, "",
         "simulação: abre cada porta, reconhece a impressora e diz o que a atualização com as "
         "mesmas opções faria, sem pôr nenhuma impressora no carregador e sem registrar. Sem "
         "--yes, nada é perguntado: assume Sim a \"Confirma atualização?\" e Não às perguntas "
         "que avisam, a menos que --reinstall ou --convert respondam Sim. Com a entrada fechada e "
         "sem --yes, não haveria quem confirmasse: o plano é que a atualização não seria iniciada",
         Sets(&CommandLineOptions::dryRun)},
        {"--line", "", Takes::Nothing, "",
         "linha de atualização: cada porta fica aberta e atende uma impressora depois da outra "
         "até Ctrl-C: atualiza as que estão atrás da versão alvo, deixa as atualizadas como "
         "estão, pede que cada uma seja desligada e ligada, confere a versão e espera que ela "
         "seja retirada. Exige --yes; não aceita --reinstall, --dry-run nem --list-ports",
         Sets(&CommandLineOptions::line)},
        {"--json", "", Takes::Nothing, "",
         "no fim, um objeto JSON por impressora e por linha na saída padrão, com os campos do "
         "registro (com --dry-run, o que seria feito); com --list-ports, um por porta. O resto vai "
         "para a saída de erro",
         Sets(&CommandLineOptions::json)},
        {"--help", "-h", Takes::Nothing, "", "mostra este texto", Sets(&CommandLineOptions::help)},
        {"--version", "", Takes::Nothing, "", "mostra o programa, a compilação e a versão alvo",
         Sets(&CommandLineOptions::version)},
    };
    return options;
}

// Expects the name alone, with any "=value" already cut off, and matches it exactly: abbreviations
// are not recognised. The result is null for an unknown name.
const OptionEntry* FindOption(const std::string& name)
{
    for (const OptionEntry& entry : Options()) {
        // Without the test for an empty short name, an empty argument would match the first entry
        // that has none.
        if (name == entry.name || (!entry.shortName.empty() && name == entry.shortName)) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

// Every element of `args` is read as an option or its value, so the program's own name must not be
// among them. The result holds either the options and an empty reason, or no options and the
// reason. The first error ends the reading, and whatever was set before it is dropped.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLineOptions options;
    const auto fail = [](std::string why) {
        return ParsedCommandLine{std::nullopt, std::move(why)};
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only the first '=' separates name from value, so "--log=a=b" names the file "a=b".
        // Without one, substr gets npos and keeps the whole argument. Short names are never split:
        // "-y=1" is looked up as it stands and is unknown.
        const std::size_t equals = arg.find('=');
        const bool isLong = arg.starts_with("--");
        const OptionEntry* entry = FindOption(isLong ? arg.substr(0, equals) : arg);
        if (entry == nullptr) {
            return fail("opção desconhecida: " + arg);
        }
        // Stays empty unless the argument itself has an '='. "--log=" yields a present but empty
        // text, which the entries can tell from no value at all.
        std::optional<std::string> value;
        if (isLong && equals != std::string::npos) {
            value = arg.substr(equals + 1);
        }
        switch (entry->takes) {
            case OptionEntry::Takes::Nothing:
                // Refused rather than ignored, so that "--yes=0" cannot be taken for a yes.
                if (value) {
                    return fail(std::string(entry->name) + " não leva valor");
                }
                break;
            case OptionEntry::Takes::Value:
                // The next argument is consumed as the value, whatever it looks like, and the
                // advanced index keeps the loop from reading it again as an option. When there is
                // none, the value stays absent and `apply` refuses it.
                if (!value && i + 1 < args.size()) {
                    value = args[++i];
                }
                break;
            // In "--verify 30" the 30 is therefore left for the next round, where it is refused as
            // an unknown option.
            case OptionEntry::Takes::OptionalValue:
                break;
        }
        // `arg` was bound before the index could advance, so it still refers to the option and not
        // to the value taken after it.
        if (auto error = entry->apply(options, value, arg)) {
            return fail(std::move(*error));
        }
    }

    // Options such as --yes or --dry-run only modify a run, so on their own they are not enough.
    // An empty argument list is refused here too.
    if (!options.help && !options.version && !options.listPorts && options.ports.empty()) {
        return fail("nada a fazer: indique --port, --list-ports, --help ou --version");
    }
    if (options.line) {
        // The line asks no question, and must never flash a printer twice on one plug-in: one
        // that comes back from its restart at the target is left alone.
        if (!options.yes) {
            return fail("--line precisa de --yes: a linha não faz perguntas");
        }
        if (options.reinstall) {
            return fail(
                "--line não aceita --reinstall: regravaria cada impressora que volta do "
                "reinício");
        }
        // The line's rounds end only when the run is asked to end, while a dry run goes through
        // the ports to print a plan.
        if (options.dryRun) {
            return fail("--line não aceita --dry-run: use --dry-run sem --line para ver o plano");
        }
        // The check above lets --list-ports stand in for a port. With it refused here, a line that
        // passes has at least one port, unless --help or --version was given.
        if (options.listPorts) {
            return fail("--line não aceita --list-ports");
        }
    }
    return {options, {}};
}

// `program` appears only in the usage line, which is not wrapped, so a long name or path makes
// that line longer. The rest passes through WrapAtSpaces.
std::string HelpText(const std::string& program)
{
    // Within 79 columns, so that no terminal wraps a line; option names in a column of their
    // own, what they do beside them.
    constexpr std::size_t kWidth = 79;
    // Counted after the two spaces of indent, so an option's description gets 79 - 2 - 21 = 56
    // columns.
    constexpr std::size_t kNameColumn = 21;
    const auto paragraph = [&](const std::string& words) {
        std::string lines;
        for (const std::string& line : WrapAtSpaces(words, kWidth)) {
            lines += line + '\n';
        }
        return lines;
    };

    std::string text = "Uso: " + program + " [opções]\n";
    text += paragraph(
        "Sem argumentos, abre a janela. Com --port, atualiza o firmware da impressora em cada "
        "porta indicada, todas ao mesmo tempo, no terminal e sem janela.");
    text += '\n';
    for (const OptionEntry& entry : Options()) {
        // Builds the left column as the user would type it: "--yes, -y", "--port PORTA", or
        // "--verify[=SEGUNDOS]", where the brackets mark the value as optional and the '=' as
        // required with it.
        std::string names(entry.name);
        if (!entry.shortName.empty()) {
            names += ", ";
            names += entry.shortName;
        }
        if (entry.takes == OptionEntry::Takes::Value) {
            names += ' ';
            names += entry.argument;
        } else if (entry.takes == OptionEntry::Takes::OptionalValue) {
            names += "[=";
            names += entry.argument;
            names += ']';
        }
        // Pads to the column but keeps at least one space after the name. The longest now,
        // "--verify[=SEGUNDOS]", has 19 characters and is padded to 21. One of 21 would become 22
        // and push its first line one column to the right, without being cut.
        names.resize(std::max(names.size() + 1, kNameColumn), ' ');
        bool first = true;
        for (const std::string& line : WrapAtSpaces(entry.help, kWidth - 2 - kNameColumn)) {
            text += "  ";
            // The name stands only beside the first line of its description. The lines after it
            // get blanks of the same width, so the text stays aligned.
            text += first ? names : std::string(kNameColumn, ' ');
            text += line;
            text += '\n';
            first = false;
        }
    }
    text += '\n';
    text += paragraph(
        "Com várias portas e sem --yes, todas as perguntas são feitas, uma impressora de cada "
        "vez, antes de qualquer impressora entrar no carregador. Sem terminal e sem --yes, "
        "nenhuma atualização começa. Uma impressora que já tem a versão e não é regravada fica "
        "como está: já atualizada.");
    text += '\n';
    text += paragraph(
        "Sinais: uma impressora no carregador ficaria sem firmware se a transferência parasse. "
        "Por isso Ctrl-C, SIGTERM, SIGHUP (terminal fechado, sessão SSH perdida) e SIGQUIT "
        "(Ctrl-\\) não interrompem uma transferência: o programa avisa uma vez quanto falta, não "
        "põe mais nenhuma impressora no carregador, encurta a espera de --verify e termina quando "
        "as transferências terminarem. Antes de qualquer impressora entrar no carregador, "
        "terminam o programa na hora. Ctrl-Z (SIGTSTP) não suspende uma transferência (o "
        "programa avisa uma vez quanto falta e continua), nem a leitura ou a escrita no terminal "
        "em segundo plano (SIGTTIN, SIGTTOU); fora dela, Ctrl-Z suspende como sempre. Uma saída "
        "fechada (um pipe) não interrompe nada. SIGKILL, SIGSTOP e a falta de energia não podem "
        "ser contidos; depois de SIGSTOP e SIGCONT, uma resposta que chegou durante a parada "
        "ainda vale.");
    text += '\n';
    text += "Saída:\n";
    constexpr std::size_t kStatusColumn = 8;
    // The statuses are texts because "128+N" stands for a range of them. They have to agree with
    // what the program returns: for --line, RunLine gives 0 when no printer failed and 1
    // otherwise.
    for (const auto& [status, words] : std::initializer_list<std::pair<const char*, const char*>>{
             {"0",
              "todas atualizadas (e conferidas, com --verify) ou já atualizadas; com --dry-run, "
              "a atualização daria certo com todas"},
             {"1", "alguma recusada, não confirmada, interrompida, com falha ou não conferida"},
             {"2", "erro de uso (opção ou porta desconhecida, ou o próprio terminal como porta)"},
             {"128+N",
              "o sinal N (130 para Ctrl-C) terminou o programa antes de qualquer "
              "impressora entrar no carregador"}}) {
        std::string code = status;
        // Pads "0" with seven spaces. Unlike the names above, a status longer than eight
        // characters would be cut here; "128+N" has five. The words beside it get 79 - 2 - 8 = 69
        // columns.
        code.resize(kStatusColumn, ' ');
        bool first = true;
        for (const std::string& line : WrapAtSpaces(words, kWidth - 2 - kStatusColumn)) {
            text += "  " + (first ? code : std::string(kStatusColumn, ' ')) + line + '\n';
            first = false;
        }
    }
    return text;
}

}  // namespace brenvo::cli
