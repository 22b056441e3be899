/*
 * Wraps StartInstaller in a callable that owns its policy, so callers pass only a path.
 */
#include "installer_starter.h"

#include "installer_launch.h"

#include <utility>

std::function<bool(const std::u16string& path)> InstallerStarter(InstallerPolicy policy) {
    return [policy = std::move(policy)](const std::u16string& path) {
        return StartInstaller(path, policy);
    };
}
