#include "app/command_line.h"
#include "app/main_loop.h"
#include "base/config_reader.h"
#include "base/log_encoding.h"
#include "platform/console.h"

#include <zembrola/texts.h>

#include <cstdlib>

int main(int argc, char** argv) {
    using namespace zembrola;
    // Before the banner: a question or a slip on the command line starts no server.
    const CommandLine command_line = read_command_line(argc, argv);
    if (command_line.action != CommandLineAction::run) return answer_command_line(command_line);

    SystemClock clock;
    const LogEncodingSurroundings surroundings{.setting = std::getenv(log_encoding_variable),
                                               .stdout_is_terminal = platform::stdout_is_terminal(),
                                               .lc_all = std::getenv("LC_ALL"),
                                               .lc_ctype = std::getenv("LC_CTYPE"),
                                               .lang = std::getenv("LANG")};
    StdoutLog log{clock, choose_log_encoding(surroundings)};
    print_banner(log);
    if (surroundings.setting != nullptr && !parse_log_encoding(surroundings.setting))
        log_message(log, TXT_LOG_ENCODING_UNKNOWN, log_encoding_variable, surroundings.setting);

    Settings settings;
    if (!load_config(settings, log, "zembrola.ini")) return 1;
    // The system would pick a UDP port and another TCP port, and nobody could be told
    // either: a server nobody can reach must not seem to run.
    if (settings.port == 0) {
        log_message(log, TXT_PORT_ZERO);
        return 1;
    }

    if (!platform::net_startup()) {
        log_message(log, TXT_CANNOT_LISTEN, settings.port);
        return 1;
    }
    platform::install_stop_handlers();

    Server server{clock, log, std::move(settings)};
    server.bans.path = "bans.txt";
    if (server_start(server) != 0) {
        platform::net_cleanup();
        return 1;
    }
    run_main_loop(server);
    server_stop(server);
    platform::net_cleanup();
    return 0;
}
