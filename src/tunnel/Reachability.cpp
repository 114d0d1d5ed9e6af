/*
 * Runs an answer's pending certificate verification and copies its verdict into the server
 * certificate, if any.
 */
#include "Reachability.h"

namespace tunnel {

void settle(ReachAnswer& answer)
{
    if (!answer.verification)
        return;
    const CertificateVerdict verdict = answer.verification();
    // Cleared so that a second settle() returns at once.
    answer.verification = nullptr;
    if (answer.server) {
        answer.server->verified = verdict.verified;
        answer.server->problem = verdict.problem;
    }
}

} // namespace tunnel
