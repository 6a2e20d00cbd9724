;; eglot from Debian's elpa-eglot, from its source: no byte-compiled copy is needed.
(dolist (dir (file-expand-wildcards "/usr/share/emacs/site-lisp/elpa-src/eglot-*"))
  (add-to-list (quote load-path) dir))
;; Emacs's eglot, in batch: starts orvane --lsp on refs.bib, waits for its diagnostics (through
;; flymake), hovers over the number on line 4, applies its first code action, formats, saves, and writes what
;; it received to $REPORT.
(require 'eglot)
(require 'flymake)
;; Each wait below ends when what it waits for comes; its deadline is reached only where that
;; never happens, and is long enough for a slow build on a busy machine.
(setq jsonrpc-default-request-timeout 60)
(setq eglot-server-programs `((bibtex-mode . (,(getenv "ORVANE") "--lsp"))))
(find-file "refs.bib")
(apply #'eglot (eglot--guess-contact))
(let ((deadline (+ (float-time) 60)))
  (while (and (< (float-time) deadline) (not (eglot-current-server)))
    (accept-process-output nil 0.05)))
(let ((deadline (+ (float-time) 60)))
  (while (and (< (float-time) deadline) (null (flymake-diagnostics)))
    (accept-process-output nil 0.05)))
(let ((report '()))
  (dolist (d (flymake-diagnostics))
    (push (format "diagnostic %d-%d %s %s" (flymake-diagnostic-beg d) (flymake-diagnostic-end d)
                  (flymake-diagnostic-type d) (flymake-diagnostic-text d))
          report))
  (let* ((server (eglot-current-server))
         (hover (jsonrpc-request server :textDocument/hover
                                 (list :textDocument (eglot--TextDocumentIdentifier)
                                       :position (list :line 3 :character 12))))
         (actions (jsonrpc-request server :textDocument/codeAction
                                   (list :textDocument (eglot--TextDocumentIdentifier)
                                         :range (list :start (list :line 3 :character 12)
                                                      :end (list :line 3 :character 12))
                                         :context (list :diagnostics [])))))
    (push (format "hover %s" (car (split-string (plist-get (plist-get hover :contents) :value) "\n")))
          report)
    (seq-doseq (action actions)
      (push (format "action %s" (plist-get action :title)) report))
    (eglot--apply-workspace-edit (plist-get (aref actions 0) :edit)))
  (eglot-format-buffer)
  (save-buffer)
  (with-temp-file (getenv "REPORT") (insert (mapconcat #'identity (nreverse report) "\n") "\n")))
(eglot-shutdown (eglot-current-server))
(kill-emacs 0)
