-- The application's schema. drevik never runs this file: the application
-- creates the tables; the tests and the demo use it to make a database.
--
-- Points in time are stored as text that the SQLite driver reads back as a
-- point in time: the columns are declared DATETIME and defaults come from
-- CURRENT_TIMESTAMP ("YYYY-MM-DD HH:MM:SS", UTC).

CREATE TABLE user (
    id            TEXT PRIMARY KEY,
    username      TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    created_at    DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE session (
    id         TEXT PRIMARY KEY,
    user_id    TEXT NOT NULL REFERENCES user (id) ON DELETE CASCADE,
    expires_at DATETIME NOT NULL,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX session_user_id ON session (user_id);

-- The ID is the catalogue's own number for the title.
CREATE TABLE anime (
    id             INTEGER PRIMARY KEY,
    title_original TEXT NOT NULL,
    image_url      TEXT NOT NULL,
    created_at     DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    title_english  TEXT,
    title_japanese TEXT,
    airing         BOOLEAN,
    magnet_link    TEXT,
    torrent_hash   TEXT
);

-- One entry per user and anime; the unique pair is what an upsert meets.
CREATE TABLE watch_list_entry (
    id         TEXT PRIMARY KEY,
    user_id    TEXT NOT NULL REFERENCES user (id) ON DELETE CASCADE,
    anime_id   INTEGER NOT NULL REFERENCES anime (id) ON DELETE CASCADE,
    status     TEXT NOT NULL,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (user_id, anime_id)
);
