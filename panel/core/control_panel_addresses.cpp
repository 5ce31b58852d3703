// The LAN and public addresses and their copy buttons.
#include "control_panel.h"

#include "address_discovery.h"
#include "panel_texts.h"

// Fills the LAN and public address fields and copies either one to the clipboard. refreshAddresses
// runs the LAN step first, within the call, and begins the public step only when that succeeded.
// The public step chains a connection check and a page fetch through callbacks, so its outcome
// reaches done after the button handler has returned. beginWait opens that chain, and each way out
// of it calls endWait before finish.
bool ControlPanel::ButtonGetNeiIPClick()
{
    const LocalAddresses addresses = m_os.net.localAddresses();
    const std::optional<std::string> picked = pickLanAddress(addresses);
    if (!picked) {
        showError(addresses.error.empty() ? "No IPv4 address found for this host."
                                          : addresses.error);
        return false;
    }
    setField(Control::NeiWangIP, *picked);
    return true;
}

void ControlPanel::IsInternetConnected(std::function<void(bool)> done)
{
    if (!m_os.net.connectedState()) {
        done(false);
        return;
    }
    m_os.net.checkConnection(
        settingOr("ConnectivityCheckAddress", PanelTexts::DefaultConnectivityCheckAddress),
        std::move(done));
}

void ControlPanel::ButtonGetWaiIPClick(std::function<void(bool)> done)
{
    // When busy() this returns without calling done, so a caller that needs an answer must test
    // busy() first, as the mode buttons do.
    if (busy())
        return;
    const auto finish = [done](bool ok) {
        if (done)
            done(ok);
    };
    beginWait();
    IsInternetConnected(later<bool>([this, finish](bool connected) {
        if (!connected) {
            // Being offline counts as success: the loopback address goes in, so applyMode finds a
            // non-empty field.
            setField(Control::WaiWangIP, "127.0.0.1");
            endWait();
            finish(true);
            return;
        }
        m_os.net.get(settingOr("LookupPageAddress", PanelTexts::DefaultLookupPageAddress),
                     later<HttpResult>([this, finish](HttpResult page) {
                         endWait();
                         if (!page.ok) {
                             showError(PanelTexts::lookupFailed(page.error));
                             finish(false);
                             return;
                         }
                         // A page without an address leaves the field as it was and still reports
                         // true.
                         if (const std::optional<std::string> address =
                                 scrapePublicAddress(page.body))
                             setField(Control::WaiWangIP, *address);
                         finish(true);
                     }));
    }));
}

void ControlPanel::refreshAddresses(std::function<void(bool)> done)
{
    // done must hold a function here, because calling an empty std::function throws.
    if (!ButtonGetNeiIPClick()) {
        done(false);
        return;
    }
    ButtonGetWaiIPClick(std::move(done));
}

void ControlPanel::Button1Click()
{
    m_view.selectAll(Control::NeiWangIP);
    m_os.desktop.copyText(m_view.text(Control::NeiWangIP));
}

void ControlPanel::Button2Click()
{
    m_view.selectAll(Control::WaiWangIP);
    m_os.desktop.copyText(m_view.text(Control::WaiWangIP));
}
