#include "../ProgramFolder.h"
#include "../TunnelServices.h"
#include "tls/TlsModule.h"
#include "tunnel/TunnelMessages.h"

#include <QFile>

#include <dlfcn.h>
#include <mutex>

namespace platform {

namespace {

using Factory = decltype(&dravelMakeTlsReachability);

struct Module
{
    Factory factory = nullptr;
    QString problem; // why there is none
};

// Loaded once per process and kept: answers it gave may still hold its code.
const Module& tlsModule()
{
    static const Module module = [] {
        Module loaded;
        const QString beside = inFolder(programFolder(), QStringLiteral(DRAVEL_TLS_MODULE_NAME));
        void* handle = ::dlopen(QFile::encodeName(beside).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            loaded.problem = QString::fromLocal8Bit(::dlerror());
            // A program outside the program folder (the tests) finds it through its run path.
            handle = ::dlopen(DRAVEL_TLS_MODULE_NAME, RTLD_NOW | RTLD_LOCAL);
        }
        if (handle)
            loaded.factory = reinterpret_cast<Factory>(::dlsym(handle, DRAVEL_TLS_FACTORY_NAME));
        if (handle && !loaded.factory)
            loaded.problem = QString::fromLocal8Bit(::dlerror());
        return loaded;
    }();
    return module;
}

class ModuleReachability final : public tunnel::Reachability
{
public:
    explicit ModuleReachability(std::chrono::milliseconds bound)
        : bound_(bound)
    {
    }

    tunnel::ReachAnswer check(const QString& host, int32_t port, const std::optional<QString>& certificate) override
    {
        tunnel::Reachability* checks = real();
        return checks ? checks->check(host, port, certificate) : unavailable();
    }

    tunnel::ReachAnswer checkVerifyingMeanwhile(const QString& host, int32_t port,
                                                const std::optional<QString>& certificate) override
    {
        tunnel::Reachability* checks = real();
        return checks ? checks->checkVerifyingMeanwhile(host, port, certificate) : unavailable();
    }

    void prepare() override
    {
        if (tunnel::Reachability* checks = real())
            checks->prepare();
    }

private:
    tunnel::Reachability* real()
    {
        std::call_once(made_, [this] {
            if (const Factory factory = tlsModule().factory)
                real_.reset(factory(bound_.count()));
        });
        return real_.get();
    }

    static tunnel::ReachAnswer unavailable()
    {
        return {false,
                tunnelmessages::tlsCheckUnavailable(tlsModule().problem),
                tunnel::Refusal::Handshake,
                std::nullopt,
                {}};
    }

    std::chrono::milliseconds bound_;
    std::once_flag made_;
    std::unique_ptr<tunnel::Reachability> real_;
};

} // namespace

std::unique_ptr<tunnel::Reachability> makeReachability(std::chrono::milliseconds bound)
{
    return std::make_unique<ModuleReachability>(bound);
}

} // namespace platform
