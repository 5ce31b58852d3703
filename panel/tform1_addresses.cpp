// The LAN and public addresses and their copy buttons.
#include "tform1.h"

#include "address_discovery.h"
#include "panel_texts.h"
#include "ui_tform1.h"

bool TForm1::ButtonGetNeiIPClick()
{
    const LocalAddresses addresses = m_os.net.localAddresses();
    const std::optional<QString> picked = pickLanAddress(addresses);
    // On failure the field keeps its earlier text. The fixed sentence stands in when the lookup
    // reports no error of its own, so the message is never blank.
    if (!picked) {
        showError(addresses.error.isEmpty() ? QStringLiteral("No IPv4 address found for this host.")
                                            : addresses.error);
        return false;
    }
    ui->NeiWangIP->setText(*picked);
    return true;
}

bool TForm1::IsInternetConnected()
{
    // The system's connection state is asked first; without it the check against the configured
    // address is skipped.
    if (!m_os.net.connectedState())
        return false;
    return m_os.net.checkConnection(settingOr(QStringLiteral("ConnectivityCheckAddress"),
                                              PanelTexts::DefaultConnectivityCheckAddress));
}

bool TForm1::ButtonGetWaiIPClick()
{
    if (!IsInternetConnected()) {
        // Being offline is no error: the field shows the loopback address, and start-up or the
        // mode action goes on.
        ui->WaiWangIP->setText(QStringLiteral("127.0.0.1"));
        return true;
    }
    const HttpResult page = m_os.net.get(
        settingOr(QStringLiteral("LookupPageAddress"), PanelTexts::DefaultLookupPageAddress));
    if (!page.ok) {
        showError(page.error);
        return false;
    }
    // A page without an address leaves the field unchanged and still counts as success; applyMode
    // refuses later if the field is empty.
    if (const std::optional<QString> address = scrapePublicAddress(page.body))
        ui->WaiWangIP->setText(*address);
    return true;
}

void TForm1::Button1Click()
{
    ui->NeiWangIP->selectAll();
    m_os.desktop.copyText(ui->NeiWangIP->selectedText());
}

void TForm1::Button2Click()
{
    ui->WaiWangIP->selectAll();
    m_os.desktop.copyText(ui->WaiWangIP->selectedText());
}
