-- Agent rows of real node RN01 for the data server tests.
-- IDNAME is stored both bare ('QSG1') and blank padded ('QSG1    ');
-- QNAME values hold the characters that LIKE must take literally.
INSERT INTO SQACOLDS (ORIGINNODE, QTYPE, QNAME, QCNT, OLDTIME, APPCTPNAME, IDNAME, SNEXANM) VALUES
  ('AGT1', 7, 'PAYROLL', 305419896, NULL, 'TP1', 'QSG1', 'CLU1'),
  ('AGT1', 9, 'BILLING', -2, '2024-01-02 03:04',
   'A-TP-NAME-THAT-IS-LONGER-THAN-SIXTY-FOUR-CHARACTERS-AND-GOES-ON-AND-ON', 'QSG1    ', 'CLU1'),
  ('AGT1', 1, 'A%B_C', 1, NULL, NULL, 'QSG2', 'CLU2'),
  ('AGT1', 1, 'AXBYC', NULL, NULL, NULL, 'QSG2', 'CLU2'),
  ('AGT1', 1, 'a%b_c', 1, NULL, NULL, 'QSG2', 'CLU2'),
  ('AGT1', 1, 'A?[Z', 1, NULL, NULL, 'QSG2', 'CLU2'),
  ('AGT1', 1, 'AT(''X'')', 1, NULL, NULL, 'O''K', 'CLU3');
