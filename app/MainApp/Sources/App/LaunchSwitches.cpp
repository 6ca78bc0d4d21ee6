#include "App/LaunchSwitches.h"

#include <algorithm>

LaunchSwitches LaunchSwitches::read(const std::vector<std::string>& arguments, const Environment& environment)
{
    const auto has = [&](const char* argument) {
        return std::ranges::find(arguments, std::string(argument)) != arguments.end();
    };
    LaunchSwitches switches;
    switches.autoWatch = has(autoWatchArgument);
    switches.audioInputSpike = has(audioInputSpikeArgument);
    switches.loginItem = has(loginItemArgument);
    switches.ask = has(askArgument);
    switches.liveCaptions = has(liveCaptionsArgument);
    const auto suppress = environment.find(suppressAutoWatchVariable);
    switches.autoWatchSuppressed = suppress != environment.end() && suppress->second == "1";
    return switches;
}

std::vector<std::string> LaunchSwitches::handOverArguments() const
{
    std::vector<std::string> arguments;
    if (ask) arguments.emplace_back(askArgument);
    if (liveCaptions) arguments.emplace_back(liveCaptionsArgument);
    return arguments;
}
