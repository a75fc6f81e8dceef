// Turns the text of an ActivationRules element into rule roots with their trees.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "activationrule/DeviceComponentDetails.h"
#include "activationrule/QRNRuleElements.h"

// Rule roots in ascending index order; equal indices keep the order in which they were added.
using RuleRootList = std::vector<std::unique_ptr<QRNRuleRootElement>>;

// The rules of `text` (UTF-8); null when the text is not a well-formed ActivationRules element
// or no rule could be built. The device-testing leaves copy `devices`.
std::unique_ptr<RuleRootList> ParseActivationRules(std::string_view text, const DeviceList& devices);

// Adds `root` after every root whose index is not greater than its own.
void AddRuleRoot(RuleRootList& list, std::unique_ptr<QRNRuleRootElement> root);
