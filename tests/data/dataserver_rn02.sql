-- Agent rows of real node RN02 for the data server tests.
INSERT INTO SQACOLDS (ORIGINNODE, QTYPE, QNAME, QCNT, IDNAME, SNEXANM) VALUES
  ('AGT2', 7, 'RN02ONLY', 1, 'QSG1', 'CLU1');
