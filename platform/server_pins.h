#pragma once
// The platform's published pin list, installed after the built-in rule.

#include <optional>
#include <string>
#include <vector>

#include "platform/pin_rules.h"

// The rules of a pin-list answer in its order, "sha256/" prefixes removed and rules without pins dropped. Empty when
// the body is not a JSON array or an element with "scope" and "pins" has a "scope" that is not a string.
std::optional<std::vector<PinRule>> ParseServerPinList(const std::string& body);

// Asks the pin API and installs the built-in rule followed by the server's rules. False, with the installed table
// left alone, when anything fails.
bool FetchServerPins();
