# Deployment settings supplied with the build. Each can be overridden at run time by the
# environment variable of the same name (see README.md). An empty project id means that no
# cloud project is configured: the application then runs against the local emulators.
set(NOLV_FIREBASE_API_KEY "" CACHE STRING "Firebase web API key")
set(NOLV_FIREBASE_APP_ID "" CACHE STRING "Firebase application id")
set(NOLV_FIREBASE_MESSAGING_SENDER_ID "" CACHE STRING "Firebase messaging sender id")
set(NOLV_FIREBASE_PROJECT_ID "" CACHE STRING "Firebase project id (empty: local emulators)")
set(NOLV_FIREBASE_STORAGE_BUCKET "" CACHE STRING "Firebase Storage bucket")
set(NOLV_FIREBASE_CLIENT_ID "" CACHE STRING "Firebase client id")
set(NOLV_FIREBASE_BUNDLE_ID "" CACHE STRING "Firebase bundle id")
set(NOLV_GOOGLE_CLIENT_ID "" CACHE STRING "Google OAuth client id (installed application)")
set(NOLV_GOOGLE_CLIENT_SECRET "" CACHE STRING "Google OAuth installed-app client secret")
set(NOLV_GOOGLE_AUTH_ENDPOINT "https://accounts.google.com/o/oauth2/v2/auth" CACHE STRING "Google OAuth authorization endpoint")
set(NOLV_GOOGLE_TOKEN_ENDPOINT "https://oauth2.googleapis.com/token" CACHE STRING "Google OAuth token endpoint")
set(NOLV_REALTIME_BASE_URL "wss://api.openai.com" CACHE STRING "Base URL of the realtime speech-to-text WebSocket endpoint")
set(NOLV_TRANSCRIPTION_BASE_URL "https://api.openai.com" CACHE STRING "Base URL of the HTTP transcription endpoint")
set(NOLV_UPDATE_FEED_BASE_URL "" CACHE STRING "Base URL of the update feed")
set(NOLV_UPDATE_PUBLIC_KEY "" CACHE STRING "Base64 Ed25519 public key that update packages must be signed with")
set(NOLV_RETRANSCRIBE_PIECE_SECONDS "600" CACHE STRING "Re-transcription sends longer recordings in pieces of at most this many seconds")

set(NOLV_DEPLOYMENT_SETTINGS
  NOLV_FIREBASE_API_KEY NOLV_FIREBASE_APP_ID NOLV_FIREBASE_MESSAGING_SENDER_ID
  NOLV_FIREBASE_PROJECT_ID NOLV_FIREBASE_STORAGE_BUCKET NOLV_FIREBASE_CLIENT_ID
  NOLV_FIREBASE_BUNDLE_ID NOLV_GOOGLE_CLIENT_ID NOLV_GOOGLE_CLIENT_SECRET
  NOLV_GOOGLE_AUTH_ENDPOINT NOLV_GOOGLE_TOKEN_ENDPOINT NOLV_REALTIME_BASE_URL
  NOLV_TRANSCRIPTION_BASE_URL NOLV_UPDATE_FEED_BASE_URL NOLV_UPDATE_PUBLIC_KEY
  NOLV_RETRANSCRIBE_PIECE_SECONDS)
