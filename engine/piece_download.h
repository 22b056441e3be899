#pragma once

class CFilesDownload;

// The download phase: sizes and fills every file of job.downloads.
void DownloadPieces(CFilesDownload& job);
