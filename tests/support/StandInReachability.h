#pragma once

#include "platform/TunnelServices.h"

#include <QList>
#include <QPair>
#include <QString>

#include <condition_variable>
#include <mutex>

// Stands in for the check of the target: the addresses of tests never resolve, and a real unreachable
// target would need the network. Answers reachable unless told otherwise; can hold every check until
// released, to look at the window while one runs. Checks run on a worker thread, so all is locked.
class StandInReachability final : public tunnel::Reachability
{
public:
    void failWith(const QString& failure, tunnel::Refusal refusal = tunnel::Refusal::Unreachable)
    {
        const std::lock_guard lock(mutex_);
        answer_ = {false, failure, refusal, std::nullopt, {}};
    }
    // From now on each check answers reachable, with `server` as the certificate the server showed. With
    // `verdictLater`, a check that may leave the verification running returns before its verdict, which
    // the caller must settle to see.
    void answerWith(const tunnel::ServerCertificate& server, bool verdictLater = false)
    {
        const std::lock_guard lock(mutex_);
        answer_ = {true, {}, tunnel::Refusal::None, server, {}};
        verdictLater_ = verdictLater;
    }

    // From now on each check waits for release() (ten seconds at most, so that a broken test ends).
    void hold()
    {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        const std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

    // Host and port of every check so far, in order.
    QList<QPair<QString, int>> checks() const
    {
        const std::lock_guard lock(mutex_);
        return checks_;
    }
    // True while a check is running.
    bool checking() const
    {
        const std::lock_guard lock(mutex_);
        return running_;
    }

    tunnel::ReachAnswer check(const QString& host, int32_t port, const std::optional<QString>&) override
    {
        std::unique_lock lock(mutex_);
        checks_.append({host, port});
        running_ = true;
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !held_; });
        running_ = false;
        return answer_;
    }

    void prepare() override
    {
        const std::lock_guard lock(mutex_);
        ++prepares_;
    }
    // How often prepare() was called.
    int prepares() const
    {
        const std::lock_guard lock(mutex_);
        return prepares_;
    }

    tunnel::ReachAnswer checkVerifyingMeanwhile(const QString& host, int32_t port,
                                                const std::optional<QString>& certificate) override
    {
        tunnel::ReachAnswer answer = check(host, port, certificate);
        const std::lock_guard lock(mutex_);
        if (!verdictLater_ || !answer.server)
            return answer;
        const tunnel::CertificateVerdict verdict{answer.server->verified, answer.server->problem};
        answer.server->verified = false;
        answer.server->problem.clear();
        answer.verification = [verdict] { return verdict; };
        return answer;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    tunnel::ReachAnswer answer_{true, {}, tunnel::Refusal::None, std::nullopt, {}};
    QList<QPair<QString, int>> checks_;
    bool held_ = false;
    bool running_ = false;
    bool verdictLater_ = false;
    int prepares_ = 0;
};
