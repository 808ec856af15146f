/*
 * Records each Notify call in calls and derives the returned id from the list's length after the
 * append.
 */
#include "fakenotificationserver.h"

namespace flicklet::test {

uint FakeNotificationServer::Notify(const QString& appName, uint /*replacesId*/,
                                    const QString& /*icon*/, const QString& summary,
                                    const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int /*timeout*/) {
  calls.append(Call{appName, summary, body, actions, hints});
  // Emptying calls makes the ids start at 101 again.
  return uint(100 + calls.size());  // ids 101, 102, ... in posting order
}

}  // namespace flicklet::test
