#include "app/main_loop.h"
#include "base/config_reader.h"

int main() {
    using namespace zembrola;
    ZEMBROLA_SYSTEM_CLOCK clock;
    ZEMBROLA_STDOUT_LOG log{clock};
    print_banner(log);

    ZEMBROLA_SETTINGS settings;
    load_config(settings, log, "zembrola.ini");

    platform::net_startup();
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
