// Finding the machine's two addresses: the public one scraped from a look-up page, the LAN
// one picked from what the resolver and the interfaces report. Pure functions; the network
// work is done by NetProbe.
#pragma once

#include "os_services.h"

#include <optional>
#include <string>
#include <string_view>

// The address that the look-up page reports, or nothing when the page lacks the marker
// (the caller then leaves its field alone). An empty text is a valid result.
// Positions and lengths count GBK bytes, as the page is GBK.
std::optional<std::string> scrapePublicAddress(std::string_view body);

// Resolving the host name on Linux often yields only 127.0.1.1, which no other machine can
// reach: prefer a non-loopback IPv4 of the resolution, then of an interface that is up, then
// whatever IPv4 is left. Nothing only when there is no IPv4 address at all.
std::optional<std::string> pickLanAddress(const LocalAddresses& addresses);

// Four decimal numbers of 0 to 255 joined by dots.
bool isIPv4(std::string_view text);
