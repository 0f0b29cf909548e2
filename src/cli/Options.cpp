#include "cli/Options.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/rfc2217/NetworkAddress.h"

namespace brenvo::cli {

namespace {

constexpr int kLastComNumber = 8;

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

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return text;
}

// The name as the ports map knows it: COM names in capitals, anything else as written.
std::string CanonicalPort(const std::string& name)
{
    const std::string upper = Upper(name);
    return upper.starts_with("COM") ? upper : name;
}

// The options without a value: sets the one `name` stands for and returns its long name.
std::optional<const char*> Switch(CommandLineOptions& options, const std::string& name)
{
    struct Entry {
        const char* name;
        const char* shortName;
        bool CommandLineOptions::*member;
    };
    static constexpr std::array<Entry, 5> kSwitches{{
        {"--yes", "-y", &CommandLineOptions::yes},
        {"--list-ports", nullptr, &CommandLineOptions::listPorts},
        {"--force", nullptr, &CommandLineOptions::force},
        {"--help", "-h", &CommandLineOptions::help},
        {"--version", nullptr, &CommandLineOptions::version},
    }};
    for (const Entry& entry : kSwitches) {
        if (name == entry.name || (entry.shortName != nullptr && name == entry.shortName)) {
            options.*entry.member = true;
            return entry.name;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<PortForm> ClassifyPort(const std::string& name)
{
    const std::string upper = Upper(name);
    if (upper.size() == 4 && upper.starts_with("COM") && upper[3] >= '1' &&
        upper[3] <= '0' + kLastComNumber) {
        return PortForm::ComName;
    }
    if (name.size() > 1 && name.front() == '/') {
        return PortForm::DevicePath;
    }
    if (platform::ParseNetworkPortUrl(name)) {
        return PortForm::NetworkUrl;
    }
    return std::nullopt;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLineOptions options;
    const auto fail = [](std::string why) {
        return ParsedCommandLine{std::nullopt, std::move(why)};
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::size_t equals = arg.find('=');
        const std::string name = arg.starts_with("--") ? arg.substr(0, equals) : arg;
        std::optional<std::string> inlineValue;
        if (arg.starts_with("--") && equals != std::string::npos) {
            inlineValue = arg.substr(equals + 1);
        }
        // The value of an option that needs one: after '=' or as the next argument.
        const auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) {
                return inlineValue;
            }
            if (i + 1 < args.size()) {
                return args[++i];
            }
            return std::nullopt;
        };

        if (name == "--port") {
            const auto port = value();
            if (!port) {
                return fail("--port precisa de uma porta");
            }
            if (!ClassifyPort(*port)) {
                return fail("porta desconhecida: " + *port +
                            " (COM1 a COM8, um caminho de dispositivo ou rfc2217://HOST:PORTA)");
            }
            const std::string canonical = CanonicalPort(*port);
            if (std::find(options.ports.begin(), options.ports.end(), canonical) !=
                options.ports.end()) {
                return fail("porta repetida: " + *port);
            }
            options.ports.push_back(canonical);
        } else if (name == "--speed") {
            const auto text = value();
            const auto speed = text ? ParseNumber(*text) : std::nullopt;
            if (!speed ||
                std::find(kLineSpeeds.begin(), kLineSpeeds.end(), *speed) == kLineSpeeds.end()) {
                return fail("velocidade inválida: " + text.value_or(std::string()) +
                            " (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 ou 230400)");
            }
            options.speed = *speed;
            options.speedGiven = true;
        } else if (name == "--verify") {
            // An optional value can only follow '=': the next argument is never taken for it.
            options.verifySeconds = kDefaultVerifySeconds;
            if (inlineValue) {
                const auto seconds = ParseNumber(*inlineValue);
                if (!seconds || *seconds == 0 || *seconds > kLongestVerifySeconds) {
                    return fail("--verify=SEGUNDOS espera de 1 a 86400 segundos: " + arg);
                }
                options.verifySeconds = *seconds;
            }
        } else if (name == "--log") {
            const auto file = value();
            if (!file || file->empty()) {
                return fail("--log precisa de um arquivo");
            }
            options.logFile = *file;
        } else if (const auto switched = Switch(options, name)) {
            if (inlineValue) {
                return fail(std::string(*switched) + " não leva valor");
            }
        } else {
            return fail("opção desconhecida: " + arg);
        }
    }

    if (!options.help && !options.version && !options.listPorts && options.ports.empty()) {
        return fail("nada a fazer: indique --port, --list-ports, --help ou --version");
    }
    return {options, {}};
}

std::string HelpText(const std::string& program)
{
    return "Uso: " + program +
           " [opções]\n"
           "Sem argumentos, abre a janela. Com --port, atualiza o firmware da impressora em cada\n"
           "porta indicada, todas ao mesmo tempo, no terminal e sem janela.\n"
           "\n"
           "  --port PORTA         porta da impressora; repita para várias impressoras.\n"
           "                       COM1 a COM8 (pelo mapa de portas), um caminho de dispositivo\n"
           "                       (/dev/ttyUSB0, /dev/serial/by-id/...) ou rfc2217://HOST:PORTA\n"
           "  --speed BITS         velocidade do firmware da impressora (padrão 9600): 1200, "
           "2400,\n"
           "                       4800, 9600, 19200, 38400, 57600, 115200 ou 230400\n"
           "  --yes, -y            responde Sim a todas as perguntas (uma recusa continua recusa)\n"
           "  --verify[=SEGUNDOS]  depois da transferência, espera a impressora ser desligada e\n"
           "                       ligada (até SEGUNDOS, padrão 300) e confere a versão nova\n"
           "  --list-ports         lista COM1 a COM8, o dispositivo de cada uma e se está livre\n"
           "                       ou que programa a usa; com --speed, também o modelo e a\n"
           "                       versão de quem responder\n"
           "  --log ARQUIVO        onde registrar as atualizações\n"
           "  --force              atualiza mesmo com o computador na bateria fraca\n"
           "  --help, -h           mostra este texto\n"
           "  --version            mostra o programa, a compilação e a versão alvo\n"
           "\n"
           "Com várias portas e sem --yes, todas as perguntas são feitas, uma impressora de cada\n"
           "vez, antes de qualquer impressora entrar no carregador. Sem terminal e sem --yes,\n"
           "nenhuma atualização começa.\n"
           "\n"
           "Saída: 0 todas atualizadas (e conferidas, com --verify); 1 alguma recusada, com falha\n"
           "ou não conferida; 2 erro de uso (opção ou porta desconhecida, ou o próprio\n"
           "terminal como porta).\n";
}

}  // namespace brenvo::cli
