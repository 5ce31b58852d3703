#include "app/main_loop.h"
#include "base/config_reader.h"

#include <zembrola/texts.h>

int main() {
    using namespace zembrola;
    ZEMBROLA_SYSTEM_CLOCK clock;
    ZEMBROLA_STDOUT_LOG log{clock};
    print_banner(log);

    ZEMBROLA_SETTINGS settings;
    load_config(settings, log, "zembrola.ini");

    if (!platform::net_startup()) {
        log_message(log, TXT_CANNOT_LISTEN, settings.port);
        return 1;
    }
    platform::install_stop_handlers();

    ZEMBROLA_SERVER server{clock, log, std::move(settings)};
    if (server_start(server) != 0) {
        platform::net_cleanup();
        return 1;
    }
    run_main_loop(server);
    server_stop(server);
    platform::net_cleanup();
    return 0;
}
