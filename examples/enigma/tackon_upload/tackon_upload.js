// ENiGMA½ event module: runs tackon's upload step (upload.sh) on every file
// a caller uploads. Copy this directory into the board's mods/ directory
// (mods/tackon_upload/tackon_upload.js), set the three lines below, and
// restart the board.
'use strict';

const { execFile } = require('child_process');

// The upload step, and its whole environment: the board's own is not
// passed on, and the script finds its programs without PATH.
const Script = '/usr/local/share/doc/tackon/examples/upload.sh';
const Environment = { ADDFILE: '/srv/tackon/BBS.ADD', TACKON_LOG: '/srv/tackon/upload.log' };
// The event comes while the files are still in a temporary directory; a
// file's stored path holds once the board has given it an id, a few
// milliseconds later. Looked for this often, and given up after this long.
const LookEveryMs = 20;
const StoredWithinMs = 60000;

exports.moduleInfo = {
    name: 'TACKON upload step',
    desc: 'Merges the add-file into the text of each uploaded file',
    author: 'TACKON',
};

// The caller's node, from the board's list of connections: the event does
// not carry it.
function nodeOf(user) {
    try {
        const connection = require('../../core/client_connections.js').getConnectionByUserId(user.userId);
        if (connection && connection.node > 0) return String(connection.node);
    } catch (e) {
        // no list to ask: node 1, as for a local upload
    }
    return '1';
}

// Runs the step on the file once it is in its area, without holding up the
// board: nothing here waits, and what the step says goes to its log.
function whenStored(fileEntry, run) {
    const started = Date.now();
    const look = () => {
        if (fileEntry.fileId) return run(fileEntry.filePath);
        if (Date.now() - started < StoredWithinMs) setTimeout(look, LookEveryMs);
    };
    look();
}

exports.moduleInitialize = (initInfo, cb) => {
    const events = initInfo.events;
    events.on(events.getSystemEvents().UserUpload, ({ user, files }) => {
        const words = [
            '--node', nodeOf(user),
            '--name', user.getProperty('real_name') || user.username || '',
            '--location', user.getProperty('location') || '',
        ];
        for (const fileEntry of files || []) {
            whenStored(fileEntry, path => {
                execFile('/bin/sh', [Script, path, ...words], { env: Environment, timeout: 300000 }, () => {});
            });
        }
    });
    return cb(null);
};
