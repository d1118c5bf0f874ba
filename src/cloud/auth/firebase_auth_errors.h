#pragma once

#include "cloud/cloud_error.h"

#include <QNetworkReply>

namespace nolv::cloud {

// Turns an Identity Toolkit / Secure Token error message ("INVALID_IDP_RESPONSE : ...") into
// the error Firebase's own clients raise for it. The message is our readable text: the
// service's detail is left out because it can quote the rejected credential.
CloudError authErrorFromServer(const QString &serverMessage);

// The service could not be reached or did not answer.
CloudError authNetworkError();

// The leading upper-case code of a service error message ("INVALID_IDP_RESPONSE" for
// "INVALID_IDP_RESPONSE : Unable to parse ..."); empty when there is none.
QString authServerCode(const QString &serverMessage);

// Codes after which a stored sign-in can never be used again.
bool isSignInRevoked(const QString &code);

} // namespace nolv::cloud
